// stb's image reader, for tests that read back the PNGs the host writes.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "bitmap_file.h"

#include "host_error.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace panelhost {

Frame read_bitmap(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(0, 2, "BM") != 0) throw HostError("not a BMP");
  int width = 0, height = 0, channels = 0;
  stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                        int(bytes.size()), &width, &height, &channels, 4);
  if (!data) throw HostError(std::string("unreadable BMP: ") + stbi_failure_reason());
  Frame frame(width, height);
  for (size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = {data[4 * i], data[4 * i + 1], data[4 * i + 2], 255};
  stbi_image_free(data);
  return frame;
}

}  // namespace panelhost

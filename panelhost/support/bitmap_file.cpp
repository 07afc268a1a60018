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
  // stb's RGBA rows are the frame's pixels as they lie in memory: copied in
  // one pass. A bitmap without alpha comes with every alpha 255; one with
  // alpha is drawn opaque all the same.
  static_assert(sizeof(Rgba) == 4);
  Frame frame;
  frame.width = width;
  frame.height = height;
  const Rgba* first = reinterpret_cast<const Rgba*>(data);
  frame.pixels.assign(first, first + size_t(width) * size_t(height));
  stbi_image_free(data);
  if (channels == 4)
    for (Rgba& p : frame.pixels) p.a = 255;
  return frame;
}

}  // namespace panelhost

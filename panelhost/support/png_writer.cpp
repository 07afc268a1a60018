// PNG output through stb's image writer, which encodes into memory; the
// file is written here, whole or not at all, so a failure can be reported
// with its path.
#include <vector>

#include "atomic_file.h"
#include "host_error.h"
#include "png.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace panelhost {

static_assert(sizeof(Rgba) == 4);

std::vector<uint8_t> encode_png(const Frame& frame) {
  std::vector<uint8_t> png;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (frame.width <= 0 || frame.height <= 0 ||
      !stbi_write_png_to_func(append, &png, frame.width, frame.height, 4, frame.pixels.data(),
                              frame.width * 4))
    throw HostError("cannot encode an empty picture");
  return png;
}

void write_png(const Frame& frame, const std::string& path) {
  std::vector<uint8_t> png;
  try {
    png = encode_png(frame);
  } catch (const HostError&) {
    throw HostError(path + ": cannot encode the picture");
  }
  write_file_atomically(path, std::string(png.begin(), png.end()));
}

}  // namespace panelhost

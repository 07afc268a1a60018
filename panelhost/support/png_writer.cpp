// PNG output through stb's image writer, which encodes into memory, with
// zlib's deflate behind it; the file is written here, whole or not at all,
// so a failure can be reported with its path.
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "host_error.h"
#include "png.h"
#include "whole_file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
namespace {

// Measured on a 4096 x 4096 render and a 1024 x 768 panel window: levels
// 1 to 3 take a quarter to a third of the time of level 4 and up, whose
// files are a quarter to three quarters of the size; level 2 was the fastest
// of them. Every row filtered by the one above ("up"): the pictures are
// scaled and flat, so most rows repeat the one above, and trying each
// filter on each row cost more than all of deflate.
constexpr int DEFLATE_LEVEL = 2;
constexpr int ROW_FILTER_UP = 2;

// stb's writer hands each picture's filtered rows to this, and frees what
// it returns.
unsigned char* deflate_rows(unsigned char* data, int size, int* out_size, int) {
  uLongf bound = compressBound(uLong(size));
  auto* out = static_cast<unsigned char*>(malloc(bound));
  if (!out) return nullptr;
  if (compress2(out, &bound, data, uLong(size), DEFLATE_LEVEL) != Z_OK) {
    free(out);
    return nullptr;
  }
  *out_size = int(bound);
  return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS deflate_rows
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace panelhost {

static_assert(sizeof(Rgba) == 4);

std::vector<uint8_t> encode_png(const Frame& frame) {
  static const bool filter_chosen = [] {
    stbi_write_force_png_filter = ROW_FILTER_UP;
    return true;
  }();
  (void)filter_chosen;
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

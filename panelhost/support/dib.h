// The device-independent bitmaps a module's resources hold: a 40-byte
// BITMAPINFOHEADER, the palette, then the rows, each padded to 4 bytes,
// stored bottom-up when the height is positive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace panelhost {

constexpr uint32_t DIB_HEADER_BYTES = 40;

struct DibHeader {
  uint32_t header_size = 0;
  int32_t width = 0, height = 0;
  uint16_t planes = 0, bits = 0;
  uint32_t compression = 0, image_size = 0, x_resolution = 0, y_resolution = 0;
  uint32_t colours_used = 0, colours_important = 0;

  bool is_info_header() const { return header_size == DIB_HEADER_BYTES; }
  // Uncompressed, 8 bits a pixel, at most 4096 pixels each way.
  bool is_plain_8bit() const {
    return bits == 8 && compression == 0 && width > 0 && width <= 4096 && height != 0 &&
           height >= -4096 && height <= 4096;
  }

  // For a plain 8-bit one: the palette's entries (colours_used, or 256
  // when that is 0 or more), where the rows start, and the bytes a row
  // takes.
  uint32_t palette_entries() const {
    return colours_used == 0 || colours_used > 256 ? 256 : colours_used;
  }
  size_t rows() const { return size_t(height < 0 ? -int64_t(height) : height); }
  size_t stride() const { return (size_t(width) + 3) & ~size_t(3); }
  size_t pixels_at() const { return DIB_HEADER_BYTES + 4 * size_t(palette_entries()); }
  size_t bytes() const { return pixels_at() + stride() * rows(); }
  // Where the row `y` rows from the top is stored.
  size_t row_at(size_t y) const {
    return pixels_at() + (height > 0 ? rows() - 1 - y : y) * stride();
  }
};

// The header's fields as stored; null when the bitmap is too short to hold
// one.
std::optional<DibHeader> read_dib_header(const std::vector<uint8_t>& dib);

}  // namespace panelhost

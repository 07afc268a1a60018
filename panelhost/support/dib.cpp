/*
 * Decodes the 40-byte header at the start of a bitmap field by field, without judging the values.
 */
#include "dib.h"

namespace panelhost {

std::optional<DibHeader> read_dib_header(const std::vector<uint8_t>& dib) {
  if (dib.size() < DIB_HEADER_BYTES) return std::nullopt;
  // Builds little-endian values from single bytes, so alignment does not matter: 28 00 00 00 reads
  // as 40.
  auto u16 = [&](size_t at) { return uint16_t(dib[at] | dib[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  DibHeader h;
  h.header_size = u32(0);
  h.width = int32_t(u32(4));
  h.height = int32_t(u32(8));
  h.planes = u16(12);
  h.bits = u16(14);
  h.compression = u32(16);
  h.image_size = u32(20);
  h.x_resolution = u32(24);
  h.y_resolution = u32(28);
  h.colours_used = u32(32);
  h.colours_important = u32(36);
  return h;
}

}  // namespace panelhost

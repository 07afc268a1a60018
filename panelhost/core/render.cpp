/*
 * Pixel operations on frames; paste alone writes into its argument, the others return new values.
 */
#include "render.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "drawn_size.h"

namespace panelhost {

uint8_t dim_for_night(uint8_t channel) {
  // Adding 50 rounds to nearest: 10 gives 400 / 100 = 4.
  return uint8_t((channel * NIGHT_BRIGHTNESS_PERCENT + 50) / 100);
}

Frame scale_frame(const Frame& frame, int scale) { return draw_at(frame, DrawnSize::times(scale)); }

Frame over_colour(const Frame& frame, Rgba colour) {
  Frame out = frame;
  for (Rgba& p : out.pixels) {
    if (p.a == 0) p = colour;
  }
  return out;
}

void paste(Frame& sheet, const Frame& tile, int x0, int y0) {
  // The rows of the tile that fall on the sheet, each copied whole.
  const int64_t left = std::max<int64_t>(0, -int64_t(x0));
  // In 64 bits the subtraction cannot overflow; a 10-wide tile at x0 95 on a 100-wide sheet keeps
  // columns 0 to 4.
  const int64_t right = std::min<int64_t>(tile.width, int64_t(sheet.width) - x0);
  const int64_t top = std::max<int64_t>(0, -int64_t(y0));
  const int64_t bottom = std::min<int64_t>(tile.height, int64_t(sheet.height) - y0);
  // A tile wholly beside the sheet must not reach at(), hence left < right.
  for (int64_t y = top; y < bottom && left < right; ++y) {
    const Rgba* from = &tile.at(int(left), int(y));
    std::copy(from, from + (right - left), &sheet.at(int(x0 + left), int(y0 + y)));
  }
}

}  // namespace panelhost

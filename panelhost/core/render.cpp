#include "render.h"

#include <cstdio>
#include <fstream>

#include "drawn_size.h"

namespace panelhost {

uint8_t dim_for_night(uint8_t channel) {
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
  for (int y = 0; y < tile.height; ++y) {
    for (int x = 0; x < tile.width; ++x) {
      if (sheet.contains(x0 + x, y0 + y)) sheet.at(x0 + x, y0 + y) = tile.at(x, y);
    }
  }
}

}  // namespace panelhost

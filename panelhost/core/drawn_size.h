// The size the host draws the gauge at, and the one mapping between the
// picture it draws and the background's pixels, used both ways: to draw
// (each drawn pixel takes the colour of the background pixel it shows), to
// click (a drawn pixel stands for that background pixel) and to outline
// the mouse list's boxes where they are drawn.
//
// Resampling is nearest neighbour, sampled at each drawn pixel's centre:
// drawn column X shows background column floor((X + 1/2) * natural / drawn),
// and likewise for rows. Every drawn pixel shows exactly one background
// pixel, so a click on any drawn pixel of a button is a click on that
// button, and at N times the size the picture is the N x N blocks it
// always was.
#pragma once

#include <optional>
#include <string>

#include "host/panel.h"
#include "support/frame.h"

namespace panelhost {

struct DrawnSize {
  // A size in pixels, each way: 1 to 4096.
  static constexpr int MIN_PIXELS = 1;
  static constexpr int MAX_PIXELS = 4096;
  // A whole multiple of the natural size: 1 to 16.
  static constexpr int MIN_SCALE = 1;
  static constexpr int MAX_SCALE = 16;

  int scale = 1;              // while width is 0: N times the natural size
  int width = 0, height = 0;  // otherwise: this many pixels

  static DrawnSize times(int n) { return {n, 0, 0}; }
  static DrawnSize pixels(int w, int h) { return {1, w, h}; }
  bool natural() const { return width == 0 && scale == 1; }
  bool operator==(const DrawnSize&) const = default;
};

// "W x H" from two words, each a whole number from 1 to 4096; nothing for
// anything else. The one reading of a size, for --size WxH and a
// scenario's `size W H` alike.
std::optional<DrawnSize> parse_drawn_size(const std::string& width, const std::string& height);
// What a size may be, for messages: "1 to 4096 pixels each way".
std::string drawn_size_range();

// A box in pixels: [x, x + width) by [y, y + height).
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelBox&) const = default;
};

// The mapping for a gauge whose background is natural_width x
// natural_height, drawn at `size`.
class Drawing {
 public:
  Drawing(int natural_width, int natural_height, DrawnSize size);

  int width() const { return x_.drawn; }  // of the drawn picture
  int height() const { return y_.drawn; }

  // The background pixel a drawn point stands for. Points right of or
  // below the picture carry on the same rule; a point left of or above it
  // is in no pixel, nor is any point of a size in pixels while there is no
  // background to scale.
  std::optional<PIXPOINT> background_point(PIXPOINT drawn) const;

  // Where a box of background pixels is drawn: the drawn pixels whose
  // background pixel lies in it (empty when none do), within the picture.
  PixelBox drawn_box(const PixelBox& background) const;

  // The picture drawn from `natural`, a picture of the background's size;
  // empty for any other.
  Frame draw(const Frame& natural) const;

 private:
  // One axis: `drawn` pixels show `natural` ones, at the ratio num / den.
  struct Axis {
    int natural = 0, drawn = 0;
    long long num = 1, den = 1;  // drawn per natural
    bool unknown = false;        // a size in pixels, of no background
    long long source(long long x) const;
    long long first_showing(long long n) const;  // the first drawn pixel at or after n
  };
  Axis x_, y_;
};

// `natural` drawn at `size`.
Frame draw_at(const Frame& natural, DrawnSize size);

}  // namespace panelhost

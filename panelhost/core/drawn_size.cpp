/*
 * Converts between a gauge's background pixels and the picture drawn from them, at a whole scale
 * or a size in pixels. The constructor reduces each direction to an Axis with a ratio num / den.
 * Drawing and clicks then go through source, from drawn pixel to background pixel, while boxes go
 * through its inverse, first_showing, so all three agree on where a pixel lies.
 */
#include "drawn_size.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/numbers.h"

namespace panelhost {

std::optional<DrawnSize> parse_drawn_size(const std::string& width, const std::string& height) {
  std::optional<int> w = parse_int(width), h = parse_int(height);
  // Refusing 0 also keeps a parsed size from being taken for a scale, which is what a width of 0
  // means in DrawnSize.
  auto in_range = [](const std::optional<int>& n) {
    return n && *n >= DrawnSize::MIN_PIXELS && *n <= DrawnSize::MAX_PIXELS;
  };
  if (!in_range(w) || !in_range(h)) return std::nullopt;
  return DrawnSize::pixels(*w, *h);
}

std::string drawn_size_range() {
  return std::to_string(DrawnSize::MIN_PIXELS) + " to " + std::to_string(DrawnSize::MAX_PIXELS) +
         " pixels each way";
}

Drawing::Drawing(int natural_width, int natural_height, DrawnSize size) {
  auto axis = [&](int natural, int pixels) {
    Axis a;
    a.natural = std::max(0, natural);
    if (pixels > 0) {
      a.drawn = pixels;
      a.num = pixels;
      // With no background, den stays 1 so that first_showing never divides by zero, and unknown
      // makes background_point give nothing.
      a.den = std::max(1, a.natural);
      a.unknown = a.natural == 0;
    } else {
      a.drawn = a.natural * size.scale;
      a.num = size.scale;
      a.den = 1;
    }
    return a;
  };
  x_ = axis(natural_width, size.width);
  y_ = axis(natural_height, size.height);
}

// floor((x + 1/2) * den / num), in whole numbers.
long long Drawing::Axis::source(long long x) const { return (2 * x + 1) * den / (2 * num); }

// The least x >= 0 with source(x) >= n: (2x + 1) den >= 2 n num.
long long Drawing::Axis::first_showing(long long n) const {
  // The second division rounds up. For 3 pixels drawn as 7 and n = 1, top is 14 - 3 = 11 and the
  // result 16 / 6 = 2; source(2) is 15 / 14 = 1, while source(1) is 9 / 14 = 0.
  long long top = 2 * n * num - den;
  if (top <= 0) return 0;
  return (top + 2 * den - 1) / (2 * den);
}

std::optional<PIXPOINT> Drawing::background_point(PIXPOINT drawn) const {
  // Negative points must go before the division, which rounds toward zero: at scale 2, source(-1)
  // would be 0, a real pixel.
  if (drawn.x < 0 || drawn.y < 0 || x_.unknown || y_.unknown) return std::nullopt;
  // Far past the picture, a point stays past the gauge.
  auto pixel = [](long long v) { return int32_t(std::min<long long>(v, INT32_MAX)); };
  return PIXPOINT{pixel(x_.source(drawn.x)), pixel(y_.source(drawn.y))};
}

PixelBox Drawing::drawn_box(const PixelBox& b) const {
  auto span = [](const Axis& a, long long from, long long count, int& at, int& length) {
    const long long first = std::min<long long>(a.first_showing(std::max(0LL, from)), a.drawn);
    // The end is the first drawn pixel showing what follows the box, so neighbouring boxes neither
    // overlap nor leave a gap.
    const long long end =
        std::min<long long>(a.first_showing(std::max(0LL, from + std::max(0LL, count))), a.drawn);
    at = int(first);
    length = int(std::max(0LL, end - first));
  };
  PixelBox out;
  span(x_, b.x, b.width, out.x, out.width);
  span(y_, b.y, b.height, out.y, out.height);
  if (out.width == 0 || out.height == 0) out.width = out.height = 0;
  return out;
}

Frame Drawing::draw(const Frame& natural) const {
  // The columns and rows worked out below are valid indexes only for a picture of exactly this
  // size.
  if (natural.width == 0 || natural.height == 0 || natural.width != x_.natural ||
      natural.height != y_.natural)
    return Frame();
  Frame out(x_.drawn, y_.drawn);
  // Each column's source worked out once; a row that shows the same
  // natural row as the one above is a copy of it.
  std::vector<int> columns(size_t(out.width));
  for (int x = 0; x < out.width; ++x) columns[size_t(x)] = int(x_.source(x));
  int above = -1;
  for (int y = 0; y < out.height; ++y) {
    const int sy = int(y_.source(y));
    Rgba* row = &out.at(0, y);
    // No row is -1, so the first is always sampled and the copy always has a row before it.
    if (sy == above) {
      std::copy(row - out.width, row, row);
      continue;
    }
    const Rgba* from = &natural.at(0, sy);
    for (int x = 0; x < out.width; ++x) row[x] = from[columns[size_t(x)]];
    above = sy;
  }
  return out;
}

Frame draw_at(const Frame& natural, DrawnSize size) {
  return Drawing(natural.width, natural.height, size).draw(natural);
}

}  // namespace panelhost

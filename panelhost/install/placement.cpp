/*
 * Works out the sizes of a window and of a gauge in it, and says in words which edges of the gauge
 * stick out. The two sizes are what outside_window compares, and it takes them in the same units
 * as x and y.
 */
#include "placement.h"

#include <cstdint>
#include <cstring>

#include "files.h"

namespace panelhost::install {

std::optional<std::pair<int, int>> window_size(const panelcfg::Window& w,
                                               const std::string& panel_dir) {
  if (w.width && w.height) return std::make_pair(*w.width, *w.height);
  if (w.file.empty()) return std::nullopt;
  std::optional<std::string> path = find_file(panel_dir, w.file);
  std::optional<std::string> bmp = path ? read_file(*path) : std::nullopt;
  // 26 bytes reach just past the height, which takes 4 bytes from offset 22 of a BMP file.
  if (!bmp || bmp->size() < 26 || bmp->compare(0, 2, "BM") != 0) return std::nullopt;
  int32_t width, height;
  std::memcpy(&width, bmp->data() + 18, 4);
  std::memcpy(&height, bmp->data() + 22, 4);
  // A negative height marks a bitmap stored top row first, so its sign is dropped below; INT32_MIN
  // has no positive counterpart in 32 bits.
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  return std::make_pair(int(width), int(height < 0 ? -height : height));
}

std::pair<int, int> gauge_size(std::optional<int> width, std::optional<int> height,
                               const ModuleGauge& gauge) {
  int w = width.value_or(gauge.width);
  // A 168 x 40 gauge given width 84 gets height 84 * 40 / 168 = 20, rounded down in general. A
  // natural width of 0 would divide by zero, so the natural height is used then.
  int h = height                 ? *height
          : width && gauge.width ? int(int64_t(*width) * gauge.height / gauge.width)
                                 : gauge.height;
  return {w, h};
}

std::string outside_window(int x, int y, std::pair<int, int> size, std::pair<int, int> window) {
  // In 64 bits: a position and a size each up to the largest number a line
  // holds do not overflow when added.
  int64_t right = int64_t(x) + size.first, bottom = int64_t(y) + size.second;
  // Touching the edge is still inside: x 10 with width 90 fits a window 100 wide.
  if (x >= 0 && y >= 0 && right <= window.first && bottom <= window.second) return "";
  std::string why;
  auto add = [&](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
  if (x < 0) add("its left edge is left of the window's");
  if (y < 0) add("its top edge is above the window's");
  if (right > window.first)
    add("its right edge, at " + std::to_string(right) + ", is past the window's, at " +
        std::to_string(window.first));
  if (bottom > window.second)
    add("its bottom edge, at " + std::to_string(bottom) + ", is below the window's, at " +
        std::to_string(window.second));
  return why;
}

}  // namespace panelhost::install

// A picture the host drew: RGBA bytes, top row first. Alpha 0 marks a
// pixel nothing was drawn on, so the panel behind shows through.
#pragma once

#include <cstdint>
#include <vector>

namespace panelhost {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;

  Frame() = default;
  Frame(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {}
  Rgba& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  const Rgba& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

}  // namespace panelhost

// stb_easy_font turns text into axis-aligned quads of font pixels; each quad
// is filled here as a rectangle, scaled up.
#include "text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace panelhost {
namespace {

// One vertex as stb_easy_font writes it: x, y, z, then a colour.
struct FontVertex {
  float x, y, z;
  unsigned char colour[4];
};

std::vector<FontVertex> quads(const std::string& text) {
  std::vector<char> chars(text.begin(), text.end());
  chars.push_back('\0');
  // Each character is at most a few dozen quads of four vertices.
  std::vector<FontVertex> vertices(text.size() * 64 * 4 + 4);
  unsigned char white[4] = {255, 255, 255, 255};
  int n = stb_easy_font_print(0, 0, chars.data(), white, vertices.data(),
                              int(vertices.size() * sizeof(FontVertex)));
  vertices.resize(size_t(n) * 4);
  return vertices;
}

}  // namespace

int text_width(const std::string& text, int scale) {
  std::vector<char> chars(text.begin(), text.end());
  chars.push_back('\0');
  return stb_easy_font_width(chars.data()) * scale;
}

int text_height(int scale) { return 12 * scale; }

void draw_text(Frame& frame, int x, int y, const std::string& text, int scale, Rgba colour) {
  std::vector<FontVertex> v = quads(text);
  for (size_t q = 0; q + 3 < v.size(); q += 4) {
    float x0 = std::min({v[q].x, v[q + 1].x, v[q + 2].x, v[q + 3].x});
    float x1 = std::max({v[q].x, v[q + 1].x, v[q + 2].x, v[q + 3].x});
    float y0 = std::min({v[q].y, v[q + 1].y, v[q + 2].y, v[q + 3].y});
    float y1 = std::max({v[q].y, v[q + 1].y, v[q + 2].y, v[q + 3].y});
    for (int py = y + int(std::lround(y0 * float(scale)));
         py < y + int(std::lround(y1 * float(scale))); ++py)
      for (int px = x + int(std::lround(x0 * float(scale)));
           px < x + int(std::lround(x1 * float(scale))); ++px)
        if (frame.contains(px, py)) frame.at(px, py) = colour;
  }
}

}  // namespace panelhost

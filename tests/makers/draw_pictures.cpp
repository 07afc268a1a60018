// Draws one picture for the other makers' modules and writes it as an 8-bit
// Windows bitmap with a palette of its own, the form the panel system loads:
//
//   draw_pictures OUT.bmp WIDTH HEIGHT [SHAPE ...]
//
// Each shape is one argument, its numbers separated by commas, drawn in
// order over a picture that starts all pure black (the transparent colour):
//
//   fill:R,G,B                  the whole picture
//   rect:X,Y,W,H,R,G,B          a filled box
//   frame:X,Y,W,H,R,G,B         a box's one-pixel outline
//   line:X0,Y0,X1,Y1,R,G,B      a one-pixel line
//
// Palette entry 0 is pure black; the other colours take the next entries in
// the order they are first drawn.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "draw_pictures: %s\n", why.c_str());
  std::exit(2);
}

std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoi(part));
  return out;
}

struct Picture {
  int width, height;
  std::vector<Rgb> pixels;
  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y * width + x)] = c;
  }
};

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void write_bitmap(const Picture& p, const std::string& path) {
  std::vector<Rgb> palette = {{0, 0, 0}};
  std::vector<uint8_t> index(p.pixels.size());
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    size_t n = 0;
    while (n < palette.size() && !(palette[n] == p.pixels[i])) ++n;
    if (n == palette.size()) palette.push_back(p.pixels[i]);
    if (n > 255) fail(path + ": more than 256 colours");
    index[i] = uint8_t(n);
  }
  palette.resize(256, Rgb{0, 0, 0});
  const uint32_t stride = (uint32_t(p.width) + 3) / 4 * 4;
  const uint32_t image = stride * uint32_t(p.height);
  const uint32_t offset = 14 + 40 + 4 * 256;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  put_le(out, offset + image, 4);
  put_le(out, 0, 4);
  put_le(out, offset, 4);
  put_le(out, 40, 4);
  put_le(out, uint32_t(p.width), 4);
  put_le(out, uint32_t(p.height), 4);  // positive: bottom row first
  put_le(out, 1, 2);
  put_le(out, 8, 2);
  put_le(out, 0, 4);  // no compression
  put_le(out, image, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 256, 4);
  put_le(out, 256, 4);
  for (const Rgb& c : palette) {
    out.push_back(uint8_t(c.b));
    out.push_back(uint8_t(c.g));
    out.push_back(uint8_t(c.r));
    out.push_back(0);
  }
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) out.push_back(index[size_t(y * p.width + x)]);
    for (uint32_t x = uint32_t(p.width); x < stride; ++x) out.push_back(0);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: draw_pictures OUT.bmp WIDTH HEIGHT [SHAPE ...]");
  Picture p{std::atoi(argv[2]), std::atoi(argv[3]), {}};
  if (p.width <= 0 || p.height <= 0) fail("the size must be positive");
  p.pixels.assign(size_t(p.width * p.height), Rgb{0, 0, 0});
  for (int a = 4; a < argc; ++a) {
    std::string shape = argv[a];
    size_t colon = shape.find(':');
    if (colon == std::string::npos) fail("not a shape: " + shape);
    std::string kind = shape.substr(0, colon);
    std::vector<int> n = numbers(shape.substr(colon + 1));
    auto colour = [&](size_t at) {
      if (n.size() != at + 3) fail("wrong count of numbers: " + shape);
      return Rgb{n[at], n[at + 1], n[at + 2]};
    };
    if (kind == "fill") {
      Rgb c = colour(0);
      for (Rgb& px : p.pixels) px = c;
    } else if (kind == "rect" || kind == "frame") {
      Rgb c = colour(4);
      for (int y = n[1]; y < n[1] + n[3]; ++y) {
        for (int x = n[0]; x < n[0] + n[2]; ++x) {
          bool edge = x == n[0] || y == n[1] || x == n[0] + n[2] - 1 || y == n[1] + n[3] - 1;
          if (kind == "rect" || edge) p.set(x, y, c);
        }
      }
    } else if (kind == "line") {
      Rgb c = colour(4);
      int steps = std::max(std::abs(n[2] - n[0]), std::abs(n[3] - n[1]));
      for (int i = 0; i <= steps; ++i) {
        int x = steps ? n[0] + (n[2] - n[0]) * i / steps : n[0];
        int y = steps ? n[1] + (n[3] - n[1]) * i / steps : n[1];
        p.set(x, y, c);
      }
    } else {
      fail("unknown shape: " + kind);
    }
  }
  write_bitmap(p, argv[1]);
  return 0;
}

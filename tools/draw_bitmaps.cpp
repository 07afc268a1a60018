// Draws the gauge's four pictures and writes them as 8-bit Windows bitmaps:
//
//   background.bmp   168 x 40  the strip with the grey NAV, GPS and third keys
//   nav_lit.bmp       91 x 35  the amber NAV key, drawn over the strip at (10, 3)
//   gps_lit.bmp       91 x 35  the amber GPS key, drawn over the strip at (10, 3)
//   button_lamp.bmp   18 x 18  the third key's satellite picture, drawn at (131, 12)
//
// Usage: draw_bitmaps OUTDIR
//
// Pure black is the panel's transparent colour, so it appears exactly where
// nothing is to be drawn and nowhere else. Every shape is laid out in
// sixteenths of a pixel and sampled with integer arithmetic only, so each
// build of this program draws the same bits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Colours and canvases

struct Rgb {
  int r, g, b;
  auto operator<=>(const Rgb&) const = default;
};

constexpr Rgb kClear{0, 0, 0};

Rgb grey(int v) { return {v, v, v}; }

Rgb shade(Rgb c, int d) {
  auto ch = [d](int v) { return std::clamp(v + d, 1, 255); };
  return {ch(c.r), ch(c.g), ch(c.b)};
}

// Mixes `ink` into `base`; `amount` counts out of 64.
Rgb mix(Rgb base, Rgb ink, int amount) {
  auto ch = [amount](int a, int b) { return (a * (64 - amount) + b * amount + 32) / 64; };
  return {ch(base.r, ink.r), ch(base.g, ink.g), ch(base.b, ink.b)};
}

// A picture being drawn. `origin` is where its top-left pixel lands on the
// panel; the face mottle is keyed to panel positions through it.
struct Canvas {
  int width, height;
  int origin_x, origin_y;
  std::vector<Rgb> pixels;

  Canvas(int w, int h, int ox, int oy) : width(w), height(h), origin_x(ox), origin_y(oy) {
    pixels.assign(static_cast<size_t>(w * h), kClear);
  }
  Rgb& at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
  const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

void paste(Canvas& dst, const Canvas& src, int x, int y) {
  for (int sy = 0; sy < src.height; ++sy)
    for (int sx = 0; sx < src.width; ++sx) dst.at(x + sx, y + sy) = src.at(sx, sy);
}

// A fixed hash of a panel position: -amplitude..amplitude. It gives the key
// faces their faint, paper-like unevenness without any random state.
int mottle(int panel_x, int panel_y, int amplitude) {
  uint32_t h =
      static_cast<uint32_t>(panel_x) * 374761393u + static_cast<uint32_t>(panel_y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<int>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// ---------------------------------------------------------------------------
// Sub-pixel shapes

constexpr int kSub = 16;   // shape coordinates are in sixteenths of a pixel
constexpr int kFull = 64;  // a pixel is sampled at 8 x 8 points

constexpr int sub(double pixels) { return static_cast<int>(pixels * kSub); }

struct Point {
  int x, y;
};

// A box with its own radius at each corner (top-left, top-right,
// bottom-right, bottom-left).
struct Box {
  int x0, y0, x1, y1;
  std::array<int, 4> radius{};
};

// A convex quadrilateral, corners given clockwise on screen.
struct Quad {
  std::array<Point, 4> corner;
};

using Shape = std::variant<Box, Quad>;

bool inside(const Box& b, Point p) {
  if (p.x < b.x0 || p.x > b.x1 || p.y < b.y0 || p.y > b.y1) return false;
  const bool left = p.x < (b.x0 + b.x1) / 2, top = p.y < (b.y0 + b.y1) / 2;
  const int r = b.radius[top ? (left ? 0 : 1) : (left ? 3 : 2)];
  const int cx = left ? b.x0 + r : b.x1 - r, cy = top ? b.y0 + r : b.y1 - r;
  const int dx = left ? std::max(cx - p.x, 0) : std::max(p.x - cx, 0);
  const int dy = top ? std::max(cy - p.y, 0) : std::max(p.y - cy, 0);
  return dx * dx + dy * dy <= r * r;
}

bool inside(const Quad& q, Point p) {
  for (int i = 0; i < 4; ++i) {
    const Point a = q.corner[static_cast<size_t>(i)],
                b = q.corner[static_cast<size_t>((i + 1) % 4)];
    const int64_t cross = int64_t(b.x - a.x) * (p.y - a.y) - int64_t(b.y - a.y) * (p.x - a.x);
    if (cross < 0) return false;
  }
  return true;
}

// A drawn shape adds ink; a cut shape takes it away again from what came
// before it.
struct Stroke {
  Shape shape;
  bool cut = false;
};

using Glyph = std::vector<Stroke>;

bool inked(const Glyph& glyph, Point p) {
  bool on = false;
  for (const Stroke& s : glyph) {
    const bool hit = std::visit([p](const auto& shape) { return inside(shape, p); }, s.shape);
    if (hit) on = !s.cut;
  }
  return on;
}

// How much of pixel (x, y) the glyph covers, out of 64.
int coverage(const Glyph& glyph, int x, int y) {
  int n = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) n += inked(glyph, {x * kSub + 2 * i + 1, y * kSub + 2 * j + 1});
  return n;
}

Stroke box(double x0, double y0, double x1, double y1) {
  return {Box{sub(x0), sub(y0), sub(x1), sub(y1)}};
}
Stroke rounded(double x0, double y0, double x1, double y1, double r) {
  const int s = sub(r);
  return {Box{sub(x0), sub(y0), sub(x1), sub(y1), {s, s, s, s}}};
}
Stroke quad(double ax, double ay, double bx, double by, double cx, double cy, double dx,
            double dy) {
  return {
      Quad{{Point{sub(ax), sub(ay)}, {sub(bx), sub(by)}, {sub(cx), sub(cy)}, {sub(dx), sub(dy)}}}};
}
Stroke cut(Stroke s) {
  s.cut = true;
  return s;
}

// ---------------------------------------------------------------------------
// Lettering: bold sans-serif capitals 10 pixels high with 2-pixel strokes,
// each glyph given by its left edge in the lettering box.

void add(Glyph& to, const Glyph& glyph) { to.insert(to.end(), glyph.begin(), glyph.end()); }

Glyph letter_n(double x) {
  return {box(x, 0, x + 2, 10), box(x + 6, 0, x + 8, 10),
          quad(x, 0, x + 2.4, 0, x + 8, 10, x + 5.6, 10)};
}

Glyph letter_a(double x) {
  return {quad(x + 3, 0, x + 5, 0, x + 2.3, 10, x, 10),
          quad(x + 3, 0, x + 5, 0, x + 8, 10, x + 5.7, 10), box(x + 1.5, 6, x + 6.5, 8)};
}

Glyph letter_v(double x) {
  return {quad(x, 0, x + 2.3, 0, x + 5, 10, x + 3, 10),
          quad(x + 5.7, 0, x + 8, 0, x + 5, 10, x + 3, 10)};
}

Glyph letter_g(double x) {
  return {rounded(x, 0, x + 8, 10, 4), cut(rounded(x + 2, 2, x + 6, 8, 2)),
          cut(box(x + 4, 2.5, x + 8, 5)), box(x + 4, 5, x + 8, 7)};
}

Glyph letter_p(double x) {
  const int r = sub(3), ri = sub(1);
  return {box(x, 0, x + 2, 10),
          {Box{sub(x), sub(0), sub(x + 7.5), sub(6.5), {0, r, r, 0}}},
          cut({Box{sub(x + 2), sub(2), sub(x + 5.5), sub(4.5), {0, ri, ri, 0}}})};
}

Glyph letter_s(double x) {
  return {rounded(x, 0, x + 8, 6, 3),   cut(rounded(x + 2, 2, x + 6, 4, 1)),
          rounded(x, 4, x + 8, 10, 3),  cut(rounded(x + 2, 6, x + 6, 8, 1)),
          cut(box(x + 5, 2, x + 8, 4)), cut(box(x, 6, x + 3, 8))};
}

// Both words fill a box 26 pixels wide and 10 high.
Glyph word_nav() {
  Glyph g;
  add(g, letter_n(0));
  add(g, letter_a(9));
  add(g, letter_v(18));
  return g;
}

Glyph word_gps() {
  Glyph g;
  add(g, letter_g(0));
  add(g, letter_p(9));
  add(g, letter_s(18));
  return g;
}

constexpr Rgb kInk{35, 35, 36};

void draw_lettering(Canvas& c, int x, int y, const Glyph& word) {
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 26; ++i)
      if (int k = coverage(word, i, j)) c.at(x + i, y + j) = mix(c.at(x + i, y + j), kInk, k);
}

// ---------------------------------------------------------------------------
// Keys: a 33 x 33 square with its corner pixels cut off, five one-pixel
// bevel rings going from a dark outline to a light face, so that the key
// looks raised with a soft edge.

constexpr int kKey = 33;

struct KeyTones {
  std::array<Rgb, 5> ring;    // from the outline inwards
  Rgb beside_corner;          // the outline pixels next to a cut corner
  Rgb face;                   // the face above the lettering
  Rgb band_top, band_bottom;  // the lighter band below the lettering
};

const KeyTones kGreyKey{
    {Rgb{37, 37, 37}, grey(89), grey(145), grey(172), grey(190)},
    grey(4),
    grey(212),
    {220, 220, 220},
    {225, 225, 226},
};

const KeyTones kAmberKey{
    {Rgb{59, 34, 0}, {140, 81, 0}, {222, 127, 5}, {250, 160, 32}, {254, 182, 64}},
    {8, 4, 0},
    {252, 210, 124},
    {245, 221, 145},
    {247, 227, 161},
};

// Distance of a key pixel from the key's edge: 0 on the outline.
int ring_of(int col, int row) { return std::min({col, row, kKey - 1 - col, kKey - 1 - row}); }

bool is_cut_corner(int col, int row) {
  return (col == 0 || col == kKey - 1) && (row == 0 || row == kKey - 1);
}

bool beside_cut_corner(int col, int row) {
  const int dc = std::min(col, kKey - 1 - col), dr = std::min(row, kKey - 1 - row);
  return dc + dr == 1;
}

// The face is even above the lettering and lightens into a band below it.
Rgb face_tone(const KeyTones& t, int row) {
  constexpr int kBandFirst = 21, kBandLast = 27;
  if (row < kBandFirst) return t.face;
  return mix(t.band_top, t.band_bottom, (row - kBandFirst) * 64 / (kBandLast - kBandFirst));
}

Rgb key_tone(const Canvas& c, const KeyTones& t, int x, int y, int col, int row) {
  const int px = c.origin_x + x, py = c.origin_y + y;
  const int ring = ring_of(col, row);
  if (beside_cut_corner(col, row)) return t.beside_corner;
  if (ring < 2) return t.ring[static_cast<size_t>(ring)];
  if (ring < 5) {
    // The light falls from the upper left: the top and left rings a touch
    // lighter than the bottom and right ones.
    const bool lit = (col == ring || row == ring) && col + row < kKey - 1;
    return shade(t.ring[static_cast<size_t>(ring)], (lit ? 2 : -2) + mottle(px, py, 1));
  }
  return shade(face_tone(t, row), mottle(px, py, 2));
}

void draw_key(Canvas& c, int x, int y, const KeyTones& t) {
  for (int row = 0; row < kKey; ++row)
    for (int col = 0; col < kKey; ++col)
      if (!is_cut_corner(col, row))
        c.at(x + col, y + row) = key_tone(c, t, x + col, y + row, col, row);
}

// Lettering box of each word, counted from the key's top-left pixel.
constexpr int kNavCol = 4, kGpsCol = 3, kWordRow = 10;

// ---------------------------------------------------------------------------
// The third key: a light border round a sunken well, and in the well an
// 18 x 18 picture of a satellite over the edge of the earth.

constexpr int kWellCol0 = 5, kWellRow0 = 6, kWellCol1 = 27, kWellRow1 = 26;
constexpr int kPicture = 18, kPictureAt = 8;

// The well's walls: in the shadow of its rim on the top and left, catching
// the light on the bottom and right.
Rgb well_wall(int col, int row) {
  const int left = col - kWellCol0, top = row - kWellRow0;
  const int right = kWellCol1 - col, bottom = kWellRow1 - row;
  const int nearest = std::min({left, top, right, bottom});
  if (nearest == top) return grey(top == 0 ? 136 : 146);
  if (nearest == left) return grey(140 + 6 * left);
  if (nearest == bottom) return grey(176);
  return grey(right == 0 ? 178 : 170);
}

void draw_well(Canvas& c, int x, int y) {
  for (int row = kWellRow0 - 1; row <= kWellRow1 + 1; ++row)
    for (int col = kWellCol0; col <= kWellCol1; ++col) {
      Rgb& p = c.at(x + col, y + row);
      if (row < kWellRow0 || row > kWellRow1)
        p = shade(grey(row < kWellRow0 ? 206 : 200),
                  mottle(c.origin_x + x + col, c.origin_y + y + row, 1));
      else
        p = well_wall(col, row);
    }
}

// What the satellite picture shows at one sample point, in sixteenths of a
// pixel of the picture. The satellite lies on the diagonal from lower left
// to upper right: `along` grows towards the upper right, `across` towards
// the lower right, both in sixteenths of a pixel times the square root of 2.
Rgb satellite_sample(Point p) {
  const int dx = p.x - 9 * kSub, dy = p.y - 9 * kSub;
  const int along = dx - dy, across = dx + dy;
  const int a = std::abs(along), b = std::abs(across);
  constexpr int kPx = 23;  // one pixel in these units, near enough

  // Body: a light box, its sunlit upper-left half brighter, and a small
  // dish on its sunlit side.
  if (a <= 2 * kPx && b <= 2 * kPx) return grey(across < 0 ? 240 : 218);
  const int dish_a = along, dish_b = across + 3 * kPx;
  if (dish_a * dish_a + dish_b * dish_b <= kPx * kPx) return grey(228);
  // Struts from the body out to the panels.
  if (a <= 3 * kPx + 8 && b <= 8) return grey(182);
  // Solar panels, split into cells by slightly darker seams.
  if (a >= 3 * kPx && a <= 8 * kPx && b <= 2 * kPx) {
    if (b <= 3 || (a >= 5 * kPx + 6 && a <= 5 * kPx + 18)) return grey(186);
    return grey(across < 0 ? 224 : 204);
  }
  // The earth, its edge towards the satellite and lit there.
  const int ex = p.x - 22 * kSub, ey = p.y - 22 * kSub;
  const int d2 = ex * ex + ey * ey;
  constexpr int kEarth = 15 * kSub;
  if (d2 <= kEarth * kEarth) {
    const int depth = kEarth - d2 / kEarth;  // about the distance from the edge
    return grey(std::max(100, 134 - depth * 34 / (8 * kSub)));
  }
  // Space: nearly black, deepest in the upper left.
  const int v = 10 + (p.x + p.y - 2 * kSub) * 14 / (32 * kSub);
  return {v, v, v - 1};
}

Rgb satellite_pixel(int x, int y) {
  int r = 0, g = 0, b = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const Rgb s = satellite_sample({x * kSub + 2 * i + 1, y * kSub + 2 * j + 1});
      r += s.r, g += s.g, b += s.b;
    }
  return {(r + 32) / 64, (g + 32) / 64, (b + 32) / 64};
}

// The picture with its one-pixel frame: darker on the top and left, lighter
// on the bottom and right, the corners light.
Canvas draw_satellite_picture(int origin_x, int origin_y) {
  Canvas c(kPicture, kPicture, origin_x, origin_y);
  constexpr int last = kPicture - 1;
  for (int y = 0; y < kPicture; ++y)
    for (int x = 0; x < kPicture; ++x) {
      const bool corner = (x == 0 || x == last) && (y == 0 || y == last);
      if (corner)
        c.at(x, y) = grey(180);
      else if (x == 0 || y == 0)
        c.at(x, y) = grey(110);
      else if (x == last || y == last)
        c.at(x, y) = grey(132);
      else
        c.at(x, y) = satellite_pixel(x, y);
    }
  return c;
}

// The lamp's copy of the picture. It has a palette of its own, in which the
// deep space tones sit one level lower; it is otherwise the same picture.
Canvas draw_lamp(const Canvas& picture) {
  Canvas lamp = picture;
  for (Rgb& p : lamp.pixels)
    if (std::max({p.r, p.g, p.b}) <= 18) p = shade(p, -1);
  return lamp;
}

// ---------------------------------------------------------------------------
// The four pictures

constexpr int kKeyTop = 4;
constexpr int kNavX = 11, kGpsX = 67, kThirdX = 123;
constexpr int kOverlayX = 10, kOverlayY = 3;
constexpr int kLampX = kThirdX + kPictureAt, kLampY = kKeyTop + kPictureAt;

Canvas draw_background() {
  Canvas c(168, 40, 0, 0);
  draw_key(c, kNavX, kKeyTop, kGreyKey);
  draw_lettering(c, kNavX + kNavCol, kKeyTop + kWordRow, word_nav());
  draw_key(c, kGpsX, kKeyTop, kGreyKey);
  draw_lettering(c, kGpsX + kGpsCol, kKeyTop + kWordRow, word_gps());
  draw_key(c, kThirdX, kKeyTop, kGreyKey);
  draw_well(c, kThirdX, kKeyTop);
  paste(c, draw_satellite_picture(kLampX, kLampY), kLampX, kLampY);
  return c;
}

// A selector overlay: the lit key at the same panel place as its grey one,
// everything else transparent.
Canvas draw_overlay(int key_x, int word_col, const Glyph& word) {
  Canvas c(91, 35, kOverlayX, kOverlayY);
  const int x = key_x - kOverlayX, y = kKeyTop - kOverlayY;
  draw_key(c, x, y, kAmberKey);
  draw_lettering(c, x + word_col, y + kWordRow, word);
  return c;
}

// ---------------------------------------------------------------------------
// Palettes and the file format

struct Indexed {
  int width, height;
  std::vector<Rgb> palette;
  std::vector<uint8_t> index;
};

// What palette entry 0 is: the transparent black that marks the pixels not
// to be drawn, or, in the opaque lamp, a grey that no pixel uses.
enum class Entry0 { kTransparent, kUnusedGrey };

// Gives every colour of the picture a palette entry, in the order the
// colours first appear. Fails when they need more than 256 entries.
bool to_indexed(const Canvas& c, Entry0 entry0, Indexed& out) {
  const bool transparent = entry0 == Entry0::kTransparent;
  out = {c.width, c.height, {transparent ? kClear : grey(128)}, {}};
  std::map<Rgb, uint8_t> entry;
  if (transparent) entry[kClear] = 0;
  for (const Rgb& p : c.pixels) {
    auto [it, added] = entry.try_emplace(p, static_cast<uint8_t>(out.palette.size()));
    if (added) {
      if (out.palette.size() == 256) return false;
      out.palette.push_back(p);
    }
    out.index.push_back(it->second);
  }
  out.palette.resize(256, kClear);
  return true;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A BMP file: the 14-byte file header, then the device-independent bitmap
// the resource compiler stores (info header, 256-entry palette, rows from
// the bottom up, each padded with zeros to a multiple of 4 bytes).
std::vector<uint8_t> bmp_file(const Indexed& img) {
  const uint32_t stride = static_cast<uint32_t>((img.width + 3) / 4 * 4);
  const uint32_t image_size = stride * static_cast<uint32_t>(img.height);
  const uint32_t bits_at = 14 + 40 + 256 * 4;
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  put32(b, bits_at + image_size);
  put32(b, 0);
  put32(b, bits_at);

  put32(b, 40);
  put32(b, static_cast<uint32_t>(img.width));
  put32(b, static_cast<uint32_t>(img.height));  // positive: bottom-up rows
  put16(b, 1);                                  // planes
  put16(b, 8);                                  // bits per pixel
  put32(b, 0);                                  // BI_RGB
  put32(b, image_size);
  put32(b, 0);    // horizontal resolution
  put32(b, 0);    // vertical resolution
  put32(b, 256);  // colours used
  put32(b, 256);  // colours important

  for (const Rgb& p : img.palette) {
    b.push_back(static_cast<uint8_t>(p.b));
    b.push_back(static_cast<uint8_t>(p.g));
    b.push_back(static_cast<uint8_t>(p.r));
    b.push_back(0);
  }
  for (int y = img.height - 1; y >= 0; --y) {
    for (int x = 0; x < img.width; ++x)
      b.push_back(img.index[static_cast<size_t>(y * img.width + x)]);
    for (uint32_t pad = static_cast<uint32_t>(img.width); pad < stride; ++pad) b.push_back(0);
  }
  return b;
}

bool write_bitmap(const std::string& dir, const std::string& name, const Canvas& c, Entry0 entry0) {
  Indexed img;
  if (!to_indexed(c, entry0, img)) {
    std::fprintf(stderr, "draw_bitmaps: %s needs more than 256 colours\n", name.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes = bmp_file(img);
  const std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "draw_bitmaps: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // --lamp-pixel X Y draws one pixel of the lamp's picture in another
  // colour: the bitmaps of a test's module that differs in that pixel alone.
  const bool lamp_pixel = argc == 5 && std::string(argv[2]) == "--lamp-pixel";
  if (argc != 2 && !lamp_pixel) {
    std::fprintf(stderr, "usage: draw_bitmaps OUTDIR [--lamp-pixel X Y]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Canvas background = draw_background();
  Canvas lamp = draw_lamp(draw_satellite_picture(kLampX, kLampY));
  if (lamp_pixel) {
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    if (x < 0 || y < 0 || x >= lamp.width || y >= lamp.height) {
      std::fprintf(stderr, "draw_bitmaps: the lamp has no pixel (%d, %d)\n", x, y);
      return 2;
    }
    // A colour the picture already has, so that its palette stays as it is.
    for (const Rgb& other : lamp.pixels) {
      if (other != lamp.at(x, y) && other != kClear) {
        lamp.at(x, y) = other;
        break;
      }
    }
  }
  const Entry0 clear = Entry0::kTransparent;
  const bool ok =
      write_bitmap(dir, "background.bmp", background, clear) &&
      write_bitmap(dir, "nav_lit.bmp", draw_overlay(kNavX, kNavCol, word_nav()), clear) &&
      write_bitmap(dir, "gps_lit.bmp", draw_overlay(kGpsX, kGpsCol, word_gps()), clear) &&
      write_bitmap(dir, "button_lamp.bmp", lamp, Entry0::kUnusedGrey);
  return ok ? 0 : 1;
}

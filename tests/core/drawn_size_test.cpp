// The gauge drawn at any size: the picture, the clicks and the outlines of
// the mouse list's boxes all follow one mapping, so a click on any drawn
// pixel lands on the background pixel that pixel shows, and in exactly the
// boxes whose drawn outline holds it.
#include "core/drawn_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/render.h"

namespace {

using panelhost::Drawing;
using panelhost::DrawnSize;
using panelhost::Frame;
using panelhost::PixelBox;
using panelhost::Rgba;

constexpr int NATURAL_W = 168, NATURAL_H = 40;

// A background whose every pixel tells where it is.
Frame numbered_background() {
  Frame f(NATURAL_W, NATURAL_H);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) f.at(x, y) = {uint8_t(x), uint8_t(y), uint8_t(x >> 8), 255};
  return f;
}

bool holds(const PixelBox& b, int x, int y) {
  return x >= b.x && y >= b.y && x - b.x < b.width && y - b.y < b.height;
}

// The gauge's two click regions (region 2 reaches below the strip), and
// boxes at the edges a mouse list may hold.
const PixelBox BOXES[] = {
    {9, 4, 90, 38},                 // the selector's region
    {122, 6, 34, 34},               // the third button's
    {0, 0, NATURAL_W, NATURAL_H},   // the whole strip
    {83, 20, 1, 1},                 // one pixel
    {167, 39, 5, 5},                // the last pixel, and beyond
    {-4, -4, 8, 8},                 // from above and left of the strip
    {50, 10, 0, 5},                 // empty
    {NATURAL_W, 0, 10, NATURAL_H},  // wholly right of the strip
};

const struct {
  const char* name;
  int width, height;
} SIZES[] = {
    {"natural", 168, 40},      {"x0.75", 126, 30},  {"x1.5", 252, 60},          {"1x1", 1, 1},
    {"4096x4096", 4096, 4096}, {"300x40", 300, 40}, {"tall and thin", 7, 1000},
};

TEST(DrawnSize, EveryDrawnPixelClicksTheBackgroundPixelItShowsAndTheBoxesOutlinedThere) {
  const Frame background = numbered_background();
  for (const auto& s : SIZES) {
    SCOPED_TRACE(s.name);
    const DrawnSize size = DrawnSize::pixels(s.width, s.height);
    const Drawing drawing(NATURAL_W, NATURAL_H, size);
    const Frame picture = panelhost::draw_at(background, size);
    ASSERT_EQ(picture.width, s.width);
    ASSERT_EQ(picture.height, s.height);
    ASSERT_EQ(drawing.width(), s.width);
    ASSERT_EQ(drawing.height(), s.height);

    std::vector<PixelBox> drawn;
    for (const PixelBox& b : BOXES) drawn.push_back(drawing.drawn_box(b));
    std::vector<bool> column_shown(NATURAL_W), row_shown(NATURAL_H);
    int wrong_colour = 0, wrong_box = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        std::optional<PIXPOINT> p = drawing.background_point({x, y});
        ASSERT_TRUE(p) << "drawn pixel " << x << ", " << y;
        ASSERT_TRUE(background.contains(p->x, p->y))
            << x << ", " << y << " -> " << p->x << ", " << p->y;
        column_shown[size_t(p->x)] = row_shown[size_t(p->y)] = true;
        wrong_colour += !(picture.at(x, y) == background.at(p->x, p->y));
        for (size_t b = 0; b < drawn.size(); ++b) {
          bool in_box = holds(BOXES[b], p->x, p->y), in_outline = holds(drawn[b], x, y);
          if (in_box != in_outline && ++wrong_box <= 5)
            ADD_FAILURE() << "drawn pixel " << x << ", " << y << " clicks " << p->x << ", " << p->y
                          << (in_box ? ", in" : ", outside") << " box " << b << ", but is drawn "
                          << (in_outline ? "inside" : "outside") << " its outline";
        }
      }
    }
    EXPECT_EQ(wrong_colour, 0) << "drawn pixels not of the colour of the pixel a click there hits";
    EXPECT_EQ(wrong_box, 0);
    // Drawn as large or larger, every background pixel is on the picture
    // somewhere; drawn smaller, some cannot be.
    const auto unshown = [](const std::vector<bool>& v) {
      return std::count(v.begin(), v.end(), false);
    };
    EXPECT_EQ(unshown(column_shown) == 0, s.width >= NATURAL_W);
    EXPECT_EQ(unshown(row_shown) == 0, s.height >= NATURAL_H);
    // Outlines stay within the picture.
    for (const PixelBox& d : drawn) {
      EXPECT_GE(d.x, 0);
      EXPECT_GE(d.y, 0);
      EXPECT_LE(d.x + d.width, s.width);
      EXPECT_LE(d.y + d.height, s.height);
    }
  }
}

// At N times the size, the picture is N x N blocks, and a point past the
// picture's right or bottom edge still names the pixel the rule gives, as a
// click at a scale always has; above or left of it, none.
TEST(DrawnSize, AWholeScaleIsBlocksOfPixels) {
  const Frame background = numbered_background();
  for (int n : {1, 2, 3, 16}) {
    SCOPED_TRACE(n);
    const Frame picture = panelhost::draw_at(background, DrawnSize::times(n));
    ASSERT_EQ(picture.width, NATURAL_W * n);
    ASSERT_EQ(picture.height, NATURAL_H * n);
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        ASSERT_EQ(picture.at(x, y), background.at(x / n, y / n)) << x << ", " << y;
    const Drawing drawing(NATURAL_W, NATURAL_H, DrawnSize::times(n));
    EXPECT_EQ(drawing.background_point({NATURAL_W * n + 3 * n, 0})->x, NATURAL_W + 3);
    EXPECT_FALSE(drawing.background_point({-1, 0}));
    EXPECT_FALSE(drawing.background_point({0, -1}));
  }
  // Drawn small, a point far past the picture is still past the gauge.
  const Drawing dot(NATURAL_W, NATURAL_H, DrawnSize::pixels(1, 1));
  for (int32_t far : {1, 1000, 30000000, INT32_MAX}) {
    EXPECT_GE(dot.background_point({far, 0})->x, NATURAL_W) << far;
    EXPECT_GE(dot.background_point({0, far})->y, NATURAL_H) << far;
  }
  // Without a background, a scale still maps a point; a size in pixels
  // cannot, and draws nothing.
  EXPECT_EQ(Drawing(0, 0, DrawnSize::times(2)).background_point({7, 9})->y, 4);
  EXPECT_FALSE(Drawing(0, 0, DrawnSize::pixels(300, 40)).background_point({7, 9}));
  EXPECT_EQ(panelhost::draw_at(Frame(), DrawnSize::pixels(300, 40)).width, 0);
}

TEST(DrawnSize, ASizeIsOneToFourThousandNinetySixEachWay) {
  const struct {
    const char *w, *h;
    bool taken;
  } cases[] = {
      {"1", "1", true},     {"4096", "4096", true}, {"300", "40", true},   {"0", "40", false},
      {"300", "0", false},  {"4097", "40", false},  {"40", "4097", false}, {"-1", "40", false},
      {"3e2", "40", false}, {"300", "", false},     {"", "40", false},     {"30 0", "40", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.w) + " x " + c.h);
    std::optional<DrawnSize> size = panelhost::parse_drawn_size(c.w, c.h);
    ASSERT_EQ(bool(size), c.taken);
    if (size) {
      EXPECT_EQ(*size, DrawnSize::pixels(std::stoi(c.w), std::stoi(c.h)));
    }
  }
}

}  // namespace

// A picture pasted into a sheet, wholly inside it, across each edge and
// corner, and wholly outside (far outside too): each pixel of the sheet is
// the tile's pixel over it, or what it was.
TEST(Paste, TakesExactlyThePartOfTheTileOnTheSheet) {
  const Frame tile = numbered_background();
  Frame sheet(200, 60);
  for (Rgba& p : sheet.pixels) p = {7, 7, 7, 255};
  const std::pair<int, int> places[] = {{0, 0},
                                        {10, 5},
                                        {-5, 3},
                                        {40, 30},
                                        {-160, -35},
                                        {190, 55},
                                        {199, 59},
                                        {200, 60},
                                        {-168, -40},
                                        {-167, -39},
                                        {1 << 30, 0},
                                        {0, -(1 << 30)},
                                        {INT32_MIN, INT32_MIN},
                                        {INT32_MAX, INT32_MAX}};
  for (auto [x0, y0] : places) {
    Frame got = sheet;
    panelhost::paste(got, tile, x0, y0);
    for (int y = 0; y < sheet.height; ++y) {
      for (int x = 0; x < sheet.width; ++x) {
        const int64_t tx = int64_t(x) - x0, ty = int64_t(y) - y0;
        const bool over = tx >= 0 && ty >= 0 && tx < tile.width && ty < tile.height;
        const Rgba want = over ? tile.at(int(tx), int(ty)) : sheet.at(x, y);
        ASSERT_EQ(got.at(x, y), want)
            << "pasted at " << x0 << ", " << y0 << "; pixel " << x << ", " << y;
      }
    }
  }
}

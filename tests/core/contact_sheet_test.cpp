// Where two pictures differ, as preview's contact sheet outlines it:
// differing pixels at most AREA_GAP apart are one area, areas whose boxes
// overlap or touch are one box, and pictures of different sizes have none.
#include "core/contact_sheet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using panelhost::Frame;
using panelhost::PixelBox;

struct AreasCase {
  const char* what;
  std::vector<std::pair<int, int>> changed;  // the pixels that differ
  std::vector<PixelBox> areas;
};

TEST(ChangedAreas, JoinsNearPixelsAndMergesTouchingBoxes) {
  constexpr int W = 20, H = 12;
  std::vector<std::pair<int, int>> ell;  // a row and a column meeting at (0, 0)
  for (int i = 0; i < 10; ++i) ell.insert(ell.end(), {{i, 0}, {0, i}});
  std::vector<std::pair<int, int>> ell_and_inside = ell;
  ell_and_inside.push_back({8, 8});  // far from the L's pixels, inside its box
  const AreasCase cases[] = {
      {"nothing differs", {}, {}},
      {"one pixel", {{5, 3}}, {{5, 3, 1, 1}}},
      {"the corners", {{0, 0}, {W - 1, H - 1}}, {{0, 0, 1, 1}, {W - 1, H - 1, 1, 1}}},
      {"two pixels AREA_GAP apart", {{4, 4}, {4 + panelhost::AREA_GAP, 4}}, {{4, 4, 3, 1}}},
      {"two pixels AREA_GAP apart diagonally", {{4, 4}, {6, 6}}, {{4, 4, 3, 3}}},
      {"two pixels a pixel further apart", {{4, 4}, {7, 4}}, {{4, 4, 1, 1}, {7, 4, 1, 1}}},
      {"a pixel far from an L's pixels but inside its box", ell_and_inside, {{0, 0, 10, 10}}},
  };
  for (const AreasCase& c : cases) {
    Frame a(W, H), b(W, H);
    for (auto [x, y] : c.changed) b.at(x, y) = {255, 255, 255, 255};
    EXPECT_EQ(panelhost::changed_areas(a, b), c.areas) << c.what;
    EXPECT_EQ(panelhost::changed_areas(b, a), c.areas) << c.what << ", the other way";
  }
}

TEST(ChangedAreas, PicturesOfDifferentSizesHaveNone) {
  Frame a(10, 4), b(10, 5), c(11, 4);
  b.at(0, 0) = c.at(0, 0) = {255, 0, 0, 255};
  EXPECT_TRUE(panelhost::changed_areas(a, b).empty());
  EXPECT_TRUE(panelhost::changed_areas(a, c).empty());
}

}  // namespace

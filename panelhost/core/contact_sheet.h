// A contact sheet of a gauge's pictures: each under its label, one above
// the other, on a painted panel, and in each, outlined, what differs from
// the picture above it (preview's sheet).
#pragma once

#include <string>
#include <vector>

#include "drawn_size.h"
#include "support/frame.h"

namespace panelhost {

// Differing pixels this close together are outlined as one area.
constexpr int AREA_GAP = 2;

// Where two pictures of one size differ: each cluster of differing pixels
// (pixels at most AREA_GAP apart joined) by the box around it, boxes that
// touch merged. None for pictures of different sizes.
std::vector<PixelBox> changed_areas(const Frame& a, const Frame& b);

// A picture on the sheet: as the gauge drew it, and drawn at the sheet's
// size (draw_at), under its label.
struct SheetPicture {
  std::string label;
  Frame natural;
  Frame drawn;
};

// The sheet of `pictures`, drawn at `size`: its margins, labels and
// outlines grow with the pictures, by `scale` for pictures N times their
// natural size and, for a size in pixels, by how many times its natural
// height the last picture with one was drawn (`scale` when none has one).
// A change is found between the natural pictures and outlined where it is
// drawn, so that one as faint as a lamp's by day shows.
Frame contact_sheet(const std::vector<SheetPicture>& pictures, DrawnSize size, int scale);

}  // namespace panelhost

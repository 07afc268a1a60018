// preview's contact sheet, and the areas where two pictures differ.
#include "contact_sheet.h"

#include <algorithm>

#include "render.h"
#include "support/text.h"

namespace panelhost {
namespace {

// A frame `thickness` wide around `box`, `gap` pixels outside it, within
// the sheet.
void outline_box(Frame& sheet, const PixelBox& box, int gap, int thickness, Rgba colour) {
  // The corners are half-open: x1 and y1 lie on the frame, x2 and y2 just past it. A box at x = 10
  // of width 5, with gap and thickness 1, gives x1 = 8 and x2 = 17, so columns 8 and 16 are
  // painted and 9 and 15 stay clear.
  const int x1 = box.x - gap - thickness, y1 = box.y - gap - thickness;
  const int x2 = box.x + box.width + gap + thickness, y2 = box.y + box.height + gap + thickness;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      const bool inside =
          x >= x1 + thickness && x < x2 - thickness && y >= y1 + thickness && y < y2 - thickness;
      // A box near the sheet's edge can have a frame reaching past it; those pixels are skipped.
      if (!inside && sheet.contains(x, y)) sheet.at(x, y) = colour;
    }
}

}  // namespace

// Works in two passes: a flood fill gathers each cluster of differing pixels into a box, then
// boxes that meet are merged until no pair does.
std::vector<PixelBox> changed_areas(const Frame& a, const Frame& b) {
  std::vector<PixelBox> boxes;
  if (a.width != b.width || a.height != b.height) return boxes;
  const int w = a.width, h = a.height;
  std::vector<uint8_t> left(size_t(w) * size_t(h));  // differing, not yet in a box
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      left[size_t(y) * size_t(w) + size_t(x)] = !(a.at(x, y) == b.at(x, y));
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (!left[size_t(y0) * size_t(w) + size_t(x0)]) continue;
      int x1 = x0, y1 = y0, x2 = x0, y2 = y0;
      std::vector<std::pair<int, int>> todo = {{x0, y0}};
      // A pixel is cleared when it is queued, not when it is taken off, so none is queued twice
      // and the fill ends.
      left[size_t(y0) * size_t(w) + size_t(x0)] = 0;
      while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
        // The neighbours are a square of AREA_GAP each way, cut at the picture's edges: columns 10
        // and 12 of a row join, 10 and 13 only through a pixel between them.
        for (int ny = std::max(0, y - AREA_GAP); ny <= std::min(h - 1, y + AREA_GAP); ++ny)
          for (int nx = std::max(0, x - AREA_GAP); nx <= std::min(w - 1, x + AREA_GAP); ++nx) {
            uint8_t& here = left[size_t(ny) * size_t(w) + size_t(nx)];
            if (here) {
              here = 0;
              todo.push_back({nx, ny});
            }
          }
      }
      boxes.push_back({x1, y1, x2 - x1 + 1, y2 - y1 + 1});
    }
  }
  // Boxes that overlap or touch become the one box around both.
  for (bool merged = true; merged;) {
    // A grown box may now meet one already passed over, so each merge starts the search again;
    // each also removes a box, so it ends.
    merged = false;
    for (size_t i = 0; i < boxes.size() && !merged; ++i)
      for (size_t j = i + 1; j < boxes.size() && !merged; ++j) {
        const PixelBox &p = boxes[i], &q = boxes[j];
        // Strict comparisons let boxes that share an edge merge: columns 0 to 4 meet a box
        // starting at 5, but not one starting at 6.
        if (p.x > q.x + q.width || q.x > p.x + p.width || p.y > q.y + q.height ||
            q.y > p.y + p.height)
          continue;
        int x = std::min(p.x, q.x), y = std::min(p.y, q.y);
        boxes[i] = {x, y, std::max(p.x + p.width, q.x + q.width) - x,
                    std::max(p.y + p.height, q.y + q.height) - y};
        // The erase leaves p and q unusable; setting merged ends both loops before they are read
        // again.
        boxes.erase(boxes.begin() + std::ptrdiff_t(j));
        merged = true;
      }
  }
  return boxes;
}

Frame contact_sheet(const std::vector<SheetPicture>& pictures, DrawnSize size, int scale) {
  const Rgba panel = {62, 70, 76, 255};  // a painted panel behind the strip
  const Rgba ink = {236, 236, 228, 255};
  const Rgba changed = {64, 200, 255, 255};  // what differs from the picture above
  if (size.width != 0) {
    // The division drops the remainder: 250 pixels from 100 give 2, and a shrunk picture's 0 is
    // raised to 1.
    for (const SheetPicture& p : pictures)
      if (p.natural.height > 0)
        scale = std::clamp(p.drawn.height / p.natural.height, 1, DrawnSize::MAX_SCALE);
  }
  const int margin = 8 * scale;
  const int text_scale = std::max(1, scale / 2);
  const int label = text_height(text_scale);
  // Each picture under its label, one above the other.
  int width = 0, height = margin;
  for (const SheetPicture& p : pictures) {
    width = std::max(
        {width, p.drawn.width + 2 * margin, text_width(p.label.c_str(), text_scale) + 2 * margin});
    // This sum must match the steps y takes in the drawing loop below, or the last picture runs
    // off the sheet.
    height += label + p.drawn.height + margin;
  }
  Frame sheet(width, height);
  for (Rgba& p : sheet.pixels) p = panel;
  int y = margin;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const SheetPicture& p = pictures[i];
    draw_text(sheet, margin, y, p.label.c_str(), text_scale, ink);
    y += label;
    paste(sheet, over_colour(p.drawn, panel), margin, y);
    // Outlined in each picture: the pixels that differ from the picture
    // above it.
    if (i > 0) {
      // The outlines land on the changes only if p.drawn was drawn at this same `size`.
      const Drawing drawing(p.natural.width, p.natural.height, size);
      const int line = std::max(1, scale / 2);
      for (const PixelBox& area : changed_areas(pictures[i - 1].natural, p.natural)) {
        PixelBox drawn = drawing.drawn_box(area);
        // A shrunk picture may not show a changed pixel at all, which leaves nothing to outline.
        if (drawn.width <= 0 || drawn.height <= 0) continue;
        drawn.x += margin;
        drawn.y += y;
        outline_box(sheet, drawn, line, line, changed);
      }
    }
    y += p.drawn.height + margin;
  }
  return sheet;
}

}  // namespace panelhost

// The pictures layer compared: each state's picture pixel by pixel (or by
// digest, against a golden file), and a picture of the differences.
#include <algorithm>
#include <map>

#include "compare.h"
#include "compare_common.h"
#include "core/render.h"
#include "support/numbers.h"
#include "support/png.h"
#include "support/text.h"

namespace panelhost::diff {

using json = nlohmann::json;

// Frames of different sizes come back before the mask is filled, so a count of zero alone doesn't
// mean equal pictures. compare_pictures tests the sizes beside the count for that reason.
PixelDifference pixel_difference(const Frame& a, const Frame& b) {
  PixelDifference d;
  if (a.width != b.width || a.height != b.height) return d;
  d.mask.assign(a.pixels.size(), false);
  // The box starts inside out, with its top left at the far edge, so the first differing pixel
  // pulls x0 and y0 in by min. x1 and y1 are inclusive: one differing pixel at (5, 2) gives (5, 2)
  // to (5, 2).
  d.x0 = a.width;
  d.y0 = a.height;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      d.mask[size_t(y) * size_t(a.width) + size_t(x)] = true;
      ++d.count;
      d.x0 = std::min(d.x0, x);
      d.y0 = std::min(d.y0, y);
      d.x1 = std::max(d.x1, x);
      d.y1 = std::max(d.y1, y);
    }
  }
  return d;
}

std::string describe_difference(const Frame& a, const Frame& b, const PixelDifference& d) {
  // Sizes go first because the count and the box mean nothing when they differ.
  if (a.width != b.width || a.height != b.height)
    return "sizes differ: " + std::to_string(a.width) + " x " + std::to_string(a.height) + " | " +
           std::to_string(b.width) + " x " + std::to_string(b.height);
  return std::to_string(d.count) + (d.count == 1 ? " pixel differs" : " pixels differ") + ", in (" +
         std::to_string(d.x0) + ", " + std::to_string(d.y0) + ") to (" + std::to_string(d.x1) +
         ", " + std::to_string(d.y1) + ")";
}

// Needs d from pixel_difference on these same two frames, of equal size: the mask is read by A's
// coordinates and is empty when the sizes differ. The sheet stacks the title, then A, B and the
// marked copy, each under its own label.
Frame difference_picture(const Frame& a, const Frame& b, const PixelDifference& d,
                         const std::string& title, const std::string& a_name,
                         const std::string& b_name) {
  constexpr int SCALE = 4;
  const Rgba panel = {62, 70, 76, 255}, ink = {236, 236, 228, 255}, mark = {255, 0, 255, 255};
  const int margin = 8 * SCALE / 2, text_scale = 2, label = text_height(text_scale);
  // The differences: A faded to grey, every differing pixel marked.
  Frame marked(a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      Rgba p = a.at(x, y);
      // Weights of 3, 6 and 1 tenths give the brightness; a third of it plus 40 keeps the result
      // between 40 (black) and 125 (white), dark enough for the mark to stand out.
      uint8_t grey = uint8_t((p.r * 3 + p.g * 6 + p.b) / 10 / 3 + 40);
      marked.at(x, y) =
          d.mask[size_t(y) * size_t(a.width) + size_t(x)] ? mark : Rgba{grey, grey, grey, 255};
    }
  }
  // The rows hold pointers, so the loop below can tell the marked copy by its address.
  const std::pair<std::string, const Frame*> rows[] = {
      {"A  " + a_name, &a}, {"B  " + b_name, &b}, {"differences, marked", &marked}};
  // The height is summed here in the same steps as y moves when drawing further down; a change to
  // one spacing has to be made in both places.
  int width = text_width(title, text_scale) + 2 * margin, height = margin + label + margin / 2;
  std::vector<Frame> tiles;
  for (const auto& [text, frame] : rows) {
    tiles.push_back(over_colour(scale_frame(*frame, SCALE), panel));
    if (frame == &marked && d.count) {
      // A ring around them all, so that a single pixel is found at a glance.
      Frame& t = tiles.back();
      // The ring leaves three pixels free around the box. For a single pixel at x = 5, which
      // covers 20 to 23 once scaled, the ring's sides are at 16 and 27.
      int x0 = d.x0 * SCALE - 4, y0 = d.y0 * SCALE - 4;
      int x1 = (d.x1 + 1) * SCALE + 3, y1 = (d.y1 + 1) * SCALE + 3;
      for (int x = x0; x <= x1; ++x) {
        for (int y : {y0, y1}) {
          // Near an edge the ring leaves the tile (x0 = 0 puts its side at -4), so each point is
          // tested before it is written.
          if (t.contains(x, y)) t.at(x, y) = mark;
        }
      }
      for (int y = y0; y <= y1; ++y) {
        for (int x : {x0, x1}) {
          if (t.contains(x, y)) t.at(x, y) = mark;
        }
      }
    }
    width = std::max(
        {width, tiles.back().width + 2 * margin, text_width(text, text_scale) + 2 * margin});
    height += label + tiles.back().height + margin;
  }
  Frame sheet(width, height);
  for (Rgba& p : sheet.pixels) p = panel;
  int y = margin;
  draw_text(sheet, margin, y, title, text_scale, mark);
  y += label + margin / 2;
  for (size_t i = 0; i < tiles.size(); ++i) {
    draw_text(sheet, margin, y, rows[i].first, text_scale, ink);
    y += label;
    paste(sheet, tiles[i], margin, y);
    y += tiles[i].height + margin;
  }
  return sheet;
}

// Goes state by state and takes the first case that fits: a state one side lacks, a fault on
// either side, digests where a side has no pixels, else pixel by pixel. An empty dir means no
// difference pictures are written.
std::vector<Finding> compare_pictures(const Observed& a, const Observed& b,
                                      const std::string& dir) {
  std::vector<Finding> out;
  auto by_state = [](const Observed& o) {
    std::map<std::string, const json*> m;
    // The map points into the observation's own lines, and a later line for the same state
    // replaces an earlier one.
    for (const json& l : o.lines) m[l.value("where", "")] = &l;
    return m;
  };
  auto sa = by_state(a), sb = by_state(b);
  bool death_told_a = false, death_told_b = false;
  // Gives a side's death in full at the first state it lacks and notes that it was told, so the
  // same fault isn't repeated.
  auto missing = [](const Observed& o, bool& told) {
    if (o.finished || told) return std::string("not drawn");
    told = true;
    return fault_text(o.death);
  };
  // In the order A drew them, then any only B drew.
  std::vector<std::string> order;
  for (const json& l : a.lines) order.push_back(l.value("where", ""));
  for (const json& l : b.lines) {
    if (!sa.count(l.value("where", ""))) order.push_back(l.value("where", ""));
  }
  std::vector<std::string> after_death;  // states not drawn once one side's process had ended
  for (const std::string& state : order) {
    auto ia = sa.find(state), ib = sb.find(state);
    // If A's process ended at S3 of five states, S3's finding carries the fault, and S4 and S5 are
    // gathered into one finding, "S4, S5", after the loop.
    if ((ia == sa.end() && death_told_a) || (ib == sb.end() && death_told_b)) {
      after_death.push_back(state);
      continue;
    }
    auto drawn = [](const json* l) { return l->value("t", "") == "picture"; };
    // A line that is no picture is read as a fault and has to carry a "fault" entry.
    auto side = [&](const json* l) {
      return drawn(l) ? std::string("drawn") : fault_text((*l)["fault"]);
    };
    // At most one side can be missing here, since every state in the order came from A's or B's
    // lines.
    if (ia == sa.end() || ib == sb.end()) {
      std::string here = side(ia == sa.end() ? ib->second : ia->second);
      out.push_back(finding("pictures", state, "", ia == sa.end() ? missing(a, death_told_a) : here,
                            ib == sb.end() ? missing(b, death_told_b) : here));
      continue;
    }
    std::string ta = side(ia->second), tb = side(ib->second);
    if (!drawn(ia->second) || !drawn(ib->second)) {
      // The same fault on both sides is no difference.
      if (ta != tb) out.push_back(finding("pictures", state, "", ta, tb));
      continue;
    }
    // One side with digests is enough to compare by digest: the other side's pixels are digested
    // on the spot. Sizes are compared first, because the digest covers them too and would hide
    // that the size is what differs.
    if (!ia->second->contains("rgba") || !ib->second->contains("rgba")) {
      // A side that keeps only its pictures' digests.
      auto digest = [](const json& l) {
        return l.contains("rgba") ? hex(frame_digest(frame_of(l)), 16) : l.value("digest", "");
      };
      auto size = [](const json& l) {
        return std::to_string(l.value("width", 0)) + " x " + std::to_string(l.value("height", 0));
      };
      if (size(*ia->second) != size(*ib->second))
        out.push_back(
            finding("pictures", state, "sizes differ:", size(*ia->second), size(*ib->second)));
      else if (digest(*ia->second) != digest(*ib->second))
        out.push_back(finding("pictures", state, "the picture differs, digest", digest(*ia->second),
                              digest(*ib->second)));
      continue;
    }
    Frame fa = frame_of(*ia->second), fb = frame_of(*ib->second);
    PixelDifference d = pixel_difference(fa, fb);
    if (fa.width == fb.width && fa.height == fb.height && d.count == 0) continue;
    Finding f = finding("pictures", state, describe_difference(fa, fb, d));
    // A count above zero also means equal sizes, which difference_picture needs.
    if (!dir.empty() && d.count) {
      f.picture = dir + "/" + state + ".diff.png";
      write_png(difference_picture(fa, fb, d, state + ": " + describe_difference(fa, fb, d),
                                   a.module, b.module),
                f.picture);
    }
    out.push_back(f);
  }
  if (!after_death.empty()) {
    std::string states;
    for (const std::string& s : after_death) states += (states.empty() ? "" : ", ") + s;
    out.push_back(finding("pictures", states, "", death_told_a ? "not drawn" : "drawn",
                          death_told_b ? "not drawn" : "drawn"));
  }
  // A process that ended before its first state still says how.
  if (!death_told_a && !a.finished)
    add_death(out, "pictures", a, b);
  else if (!death_told_b && !b.finished)
    add_death(out, "pictures", a, b);
  return out;
}

}  // namespace panelhost::diff

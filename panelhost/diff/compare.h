// diff's comparing side: what each module's process observed, read back,
// and the differences between the two, one finding each.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "faults.h"
#include "support/frame.h"

namespace panelhost::diff {

struct Finding {
  std::string layer;  // records, pictures, behaviour
  std::string
      where;         // "element 3 (lamp)", "lamp_lit", "random session step 57 (click left 140 20)"
  std::string what;  // "position", "events", or a sentence when there are no sides
  std::string a, b;  // each module's side; both empty for a finding with no sides
  std::vector<std::string> context;  // the steps before a divergence, the same on both sides
  std::string picture;               // the picture written for it, if any
  uint64_t more = 0;                 // steps that differ after this one
};

// The one line a finding prints as: "LAYER  WHERE: WHAT A | B".
std::string finding_line(const Finding& f);
nlohmann::ordered_json finding_json(const Finding& f);

// What one module's process observed in one layer.
struct Observed {
  std::string module;
  std::vector<nlohmann::json> lines;
  bool finished = false;    // it wrote its last line
  std::string trouble;      // the module could not be used at all
  bool cannot_run = false;  // ... through no fault of its own (the file, the system)
  FaultText death;          // it did not finish: the watchdog's hang, or how it died
};
// Reads a process's output; its last record, the hang the watchdog ended it
// for, if any, and `exit_code`, `errors` say how it ended.
Observed read_observed(const std::string& module, const std::string& output, uint32_t exit_code,
                       const std::string& errors, bool timed_out);

// A side may hold a picture or a bitmap only as the digests of its pixels
// (a golden file's): then the digests are compared.
std::vector<Finding> compare_records(const Observed& a, const Observed& b);
// With `dir`, a picture of each state that differs, DIR/STATE.diff.png.
std::vector<Finding> compare_pictures(const Observed& a, const Observed& b, const std::string& dir);
std::vector<Finding> compare_behaviour(const Observed& a, const Observed& b);

// Pixels that differ between two frames of one size: their count, their
// bounding box, and a mask.
struct PixelDifference {
  uint64_t count = 0;
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  std::vector<bool> mask;
};
// A frame's digest: its size and every pixel, the same for the same picture
// whichever build drew it.
uint64_t frame_digest(const Frame& frame);
// A picture line's frame ({"t": "picture", "width", "height", "rgba"}).
Frame frame_of(const nlohmann::json& line);
// A bitmap line's digests: of the colours its pixels show, and of its
// palette's colours.
struct BitmapDigests {
  std::string colours, palette;
};
BitmapDigests bitmap_digests(const nlohmann::json& line);

PixelDifference pixel_difference(const Frame& a, const Frame& b);

// A, B and their differences marked, one above the other, each under a
// label; the first label gives the state and the count.
Frame difference_picture(const Frame& a, const Frame& b, const PixelDifference& d,
                         const std::string& title, const std::string& a_name,
                         const std::string& b_name);

}  // namespace panelhost::diff

/*
 * Turns the output of two observed processes into Observed values and compares them into Findings.
 * read_observed comes first: it keeps the result lines and settles whether the run finished, died
 * or could not be used. compare_records and compare_pictures then match the two sides by name and
 * compare decoded values, or digests where a side holds no pixels. How a process ended is told
 * once, instead of once for each result it never reached. The lookups hold pointers into
 * Observed::lines, so those vectors must not change during a comparison.
 */
#include "compare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "compare_common.h"
#include "core/render.h"
#include "process/child_process.h"
#include "support/numbers.h"
#include "support/text.h"

namespace panelhost::diff {
namespace {

using json = nlohmann::json;

std::vector<uint8_t> from_hex(const std::string& s) {
  // Takes digits and lower-case letters only, with no check: "1f" gives 1 << 4 | 15 = 31, while an
  // upper-case letter would give a wrong value.
  auto nibble = [](char c) -> uint8_t { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
  // An odd last digit is dropped by the division, and empty text gives no bytes.
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint8_t(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  return out;
}

// The xor comes before the multiplication, so the order of the bytes counts; the unsigned product
// wraps, which is well defined.
uint64_t fnv(uint64_t h, uint8_t b) { return (h ^ b) * 1099511628211ull; }
// A change of this start value or of the multiplier changes every digest, and digests stored
// earlier would no longer match.
constexpr uint64_t FNV_START = 1469598103934665603ull;

}  // namespace

Frame frame_of(const json& line) {
  // Absent sizes read as 0, which gives a frame of 0 x 0.
  Frame f(line.value("width", 0), line.value("height", 0));
  std::vector<uint8_t> bytes = from_hex(line.value("rgba", ""));
  // Bytes are copied only when they fill the frame exactly; otherwise the pixels stay as the
  // constructor left them. The check also keeps memcpy within both buffers.
  if (bytes.size() == f.pixels.size() * sizeof(Rgba))
    memcpy(f.pixels.data(), bytes.data(), bytes.size());
  return f;
}

uint64_t frame_digest(const Frame& f) {
  uint64_t h = FNV_START;
  // The size goes in first, so a 2 x 3 and a 3 x 2 frame with the same run of pixels get different
  // digests. Shifting the bytes out, lowest first, makes the result independent of the machine's
  // byte order.
  for (int v : {f.width, f.height})
    for (int i = 0; i < 4; ++i) h = fnv(h, uint8_t(v >> (8 * i)));
  for (const Rgba& p : f.pixels) {
    for (uint8_t b : {p.r, p.g, p.b, p.a}) h = fnv(h, b);
  }
  return h;
}

BitmapDigests bitmap_digests(const json& line) {
  // A line without pixels already carries its digests in "colours" and "palette", so they pass
  // through as they are. "palette" thus holds digest text here, but the hex of the entries when
  // there are pixels.
  if (!line.contains("pixels")) return {line.value("colours", ""), line.value("palette", "")};
  std::vector<uint8_t> palette = from_hex(line.value("palette", ""));
  std::vector<uint8_t> pixels = from_hex(line.value("pixels", ""));
  // Each pixel by the colour it shows, as the comparing of pixels does; an
  // index past the palette by itself.
  uint64_t colours = FNV_START, entries = FNV_START;
  for (uint8_t index : pixels) {
    // An entry takes four bytes, in the order blue, green, red and one that is ignored. Index 2
    // starts at byte 8 and needs bytes 8 to 10, so the last entry may lack its fourth byte.
    size_t at = size_t(index) * 4;
    if (at + 3 <= palette.size()) {
      for (int k : {2, 1, 0}) colours = fnv(colours, palette[at + size_t(k)]);
      // This closing 0 stands against the 0xFF in the other branch: index 5 outside the palette
      // digests as 0, 0, 5, 0xFF and so differs from the real colour #000005, which digests as 0,
      // 0, 5, 0.
      colours = fnv(colours, 0);
    } else {
      for (uint8_t b : {uint8_t(0), uint8_t(0), index, uint8_t(0xFF)}) colours = fnv(colours, b);
    }
  }
  // The fourth byte of an entry stays out of the digest, as it does when palettes are compared
  // entry by entry.
  for (size_t at = 0; at + 3 <= palette.size(); at += 4) {
    for (int k : {2, 1, 0}) entries = fnv(entries, palette[at + size_t(k)]);
  }
  return {hex(colours, 16), hex(entries, 16)};
}

std::string fault_text(const json& fault) {
  // Both overloads must give the same form, since their results are compared as text. A record
  // without a kind reads "fault: ...".
  return fault.value("kind", "fault") + ": " + fault.value("text", "");
}
std::string fault_text(const FaultText& f) { return f.kind + ": " + f.text; }

// The lines of one kind, in order.
std::vector<const json*> of_kind(const Observed& o, const char* kind) {
  std::vector<const json*> out;
  for (const json& l : o.lines) {
    // These pointers stay good only while o.lines is neither changed nor destroyed.
    if (l.value("t", "") == kind) out.push_back(&l);
  }
  return out;
}

Finding finding(const char* layer, std::string where, std::string what, std::string a,
                std::string b) {
  // context, picture and more keep their defaults here; a caller that needs them sets them
  // afterwards.
  Finding f;
  f.layer = layer;
  f.where = std::move(where);
  f.what = std::move(what);
  f.a = std::move(a);
  f.b = std::move(b);
  return f;
}

// A process that did not finish, as one side of a finding.
void add_death(std::vector<Finding>& out, const char* layer, const Observed& a, const Observed& b) {
  // Only a side that did not finish has a death worth reading, so nothing is said when both
  // finished.
  if (a.finished && b.finished) return;
  // Both ended the same way at the same place: no difference.
  if (!a.finished && !b.finished && fault_text(a.death) == fault_text(b.death)) return;
  out.push_back(finding(layer, "the module's process", "",
                        a.finished ? "finished" : fault_text(a.death),
                        b.finished ? "finished" : fault_text(b.death)));
}

namespace {

std::string colour(const std::vector<uint8_t>& palette, uint8_t index) {
  size_t at = size_t(index) * 4;
  // Reports an index beyond the palette in words instead of reading past the vector.
  if (at + 3 > palette.size()) return "entry " + std::to_string(index) + ", outside the palette";
  char b[48];
  // The bytes are stored blue first, so they are read backwards: an entry of 00 80 ff 00 prints as
  // "#ff8000".
  snprintf(b, sizeof b, "#%02x%02x%02x (entry %u)", palette[at + 2], palette[at + 1], palette[at],
           index);
  return b;
}

// Adds at most one finding for a bitmap: its colours if they differ, otherwise its palette.
void compare_bitmap(std::vector<Finding>& out, const json& a, const json& b) {
  const std::string where = a.value("where", "");
  if (a.value("width", 0) != b.value("width", 0) || a.value("height", 0) != b.value("height", 0))
    return;  // the size field says so
  if (!a.contains("pixels") || !b.contains("pixels")) {
    // When only one side lacks pixels, the other's are digested here, so both sides are compared
    // in the same form.
    BitmapDigests da = bitmap_digests(a), db = bitmap_digests(b);
    if (da.colours != db.colours)
      out.push_back(
          finding("records", where, "the colours of its pixels, digest", da.colours, db.colours));
    else if (da.palette != db.palette)
      out.push_back(finding("records", where, "its palette, no pixel's colour, digest", da.palette,
                            db.palette));
    return;
  }
  // Pixels by the colour they show, as the host draws them; the palette
  // only where no pixel's colour differs (then it is all there is).
  std::vector<uint8_t> pa = from_hex(a.value("palette", "")), pb = from_hex(b.value("palette", ""));
  std::vector<uint8_t> xa = from_hex(a.value("pixels", "")), xb = from_hex(b.value("pixels", ""));
  // The loop below reads both vectors with one index, so they must be equally long.
  if (xa.size() != xb.size()) return;
  // A colour fits in the low 24 bits. An index outside the palette gets the top byte set, so it
  // equals the same index outside the other palette but no real colour.
  auto rgb = [](const std::vector<uint8_t>& palette, uint8_t index) {
    size_t at = size_t(index) * 4;
    return at + 3 <= palette.size()
               ? uint32_t(palette[at + 2]) << 16 | uint32_t(palette[at + 1]) << 8 | palette[at]
               : 0xFF000000u | index;
  };
  int width = a.value("width", 1);
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < xa.size(); ++i) {
    if (rgb(pa, xa[i]) == rgb(pb, xb[i])) continue;
    // The count is tested before it is raised, so first is set at the first difference and then
    // left alone.
    if (!differ++) first = i;
  }
  if (differ) {
    // The position comes from the row-by-row index: with a width of 16, pixel 35 is at (35 % 16,
    // 35 / 16) = (3, 2).
    std::string what = std::to_string(differ) + " of " + std::to_string(xa.size()) + " pixels " +
                       (differ == 1 ? "differs" : "differ") + ", the first at (" +
                       std::to_string(first % size_t(width)) + ", " +
                       std::to_string(first / size_t(width)) + "):";
    out.push_back(finding("records", where, what, colour(pa, xa[first]), colour(pb, xb[first])));
    return;
  }
  // Only whole entries present on both sides are compared: 64 and 40 bytes give 16 and 10 entries,
  // so 10 are looked at.
  size_t entries = std::min(pa.size(), pb.size()) / 4, changed = 0, at = 0;
  for (size_t i = 0; i < entries; ++i) {
    // Three bytes, not four: the fourth is no part of the colour.
    if (memcmp(&pa[4 * i], &pb[4 * i], 3) == 0) continue;
    if (!changed++) at = i;
  }
  if (changed) {
    out.push_back(finding("records", where,
                          std::to_string(changed) + " of " + std::to_string(entries) +
                              " palette entries differ, no pixel's colour; the first, entry " +
                              std::to_string(at) + ":",
                          colour(pa, uint8_t(at)), colour(pb, uint8_t(at))));
  }
}

}  // namespace

std::string finding_line(const Finding& f) {
  std::string layer = f.layer;
  // Pads the layer to ten characters so that the findings line up: "records" gets three spaces.
  // The max keeps a longer name from being cut.
  layer.resize(std::max<size_t>(layer.size(), 10), ' ');
  std::string s = layer + f.where + ":";
  if (!f.what.empty()) s += " " + f.what;
  // One side with text is enough to print both, so an empty side still shows its place beside the
  // bar. context and more are not printed here.
  if (!f.a.empty() || !f.b.empty()) s += " " + f.a + " | " + f.b;
  if (!f.picture.empty()) s += " (" + f.picture + ")";
  return s;
}

nlohmann::ordered_json finding_json(const Finding& f) {
  // These three keys are always written and the rest only when they hold something, so a reader
  // must accept their absence. The ordered type keeps the keys in the order they are added.
  nlohmann::ordered_json j = {{"layer", f.layer}, {"where", f.where}, {"what", f.what}};
  if (!f.a.empty() || !f.b.empty()) {
    j["a"] = f.a;
    j["b"] = f.b;
  }
  // The key is "before", not the field's name.
  if (!f.context.empty()) j["before"] = f.context;
  if (!f.picture.empty()) j["picture"] = f.picture;
  if (f.more) j["more"] = f.more;
  return j;
}

Observed read_observed(const std::string& module, const std::string& output, uint32_t exit_code,
                       const std::string& errors, bool timed_out) {
  Observed o;
  o.module = module;
  std::optional<Fault> hang;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // getline removes only the newline, so the carriage return of a Windows line end is taken off
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The last argument turns exceptions off: bad text comes back as a discarded value, which the
    // next line skips.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line cut off as the process ended
    std::string t = j.value("t", "");
    // The "end", "trouble" and "hang" records tell how the run went and are kept out of o.lines,
    // so the comparing functions see results alone.
    if (t == "end") {
      o.finished = true;
    } else if (t == "trouble") {
      o.trouble = j.value("text", "");
      o.cannot_run = j.value("cannot_run", false);
    } else if (t == "hang") {
      hang = fault_from_record(j);
    } else {
      o.lines.push_back(std::move(j));
    }
  }
  // An end or a trouble record settles the matter; the exit code, the errors and an earlier hang
  // record are then not looked at. Below, the first cause that fits wins, and running out of time
  // comes before a recorded hang.
  if (o.finished || !o.trouble.empty()) return o;
  if (timed_out) {
    o.death = {"hang", "the process did not finish in time"};
  } else if (hang && hang->call == Call::SYSTEM_WORK) {
    // The system's own work for the module (loading the libraries it
    // imports) overran its bound: no fault of the module's, and nothing
    // to compare.
    o.trouble = hang_of(*hang, module).text;
    o.cannot_run = true;
  } else if (hang) {
    o.death = hang_of(*hang, module);
  } else if (std::string last = last_error_line(errors); exit_code == 1 && !last.empty()) {
    // A line of the host's own, such as a crash beyond its guard.
    o.death = host_error_of(last, module);
  } else if (exit_code == 2) {
    // The observing process could not do its job: the host's own trouble,
    // no verdict on the module, and never a difference nor a golden fact.
    o.trouble = "observing the module failed: " +
                (last.empty() ? describe_exit(exit_code) : host_error_of(last, module).text);
    // With trouble set and death left empty, this run counts as unusable and not as one that died.
    o.cannot_run = true;
  } else {
    // Also reached with exit code 1 when the errors hold no line to quote.
    o.death = {"died", "the process died: " + describe_exit(exit_code)};
  }
  return o;
}

// Findings come in a fixed order: A's fields, fields only B has, bitmaps, install faults, and last
// how a process ended.
std::vector<Finding> compare_records(const Observed& a, const Observed& b) {
  std::vector<Finding> out;
  auto fields = [](const Observed& o) {
    // The vectors keep the order in which fields were reported, for the output; the maps built
    // from them below serve the lookups.
    std::vector<std::pair<std::string, std::string>> keys;  // "where\nwhat", value, in order
    for (const json* l : of_kind(o, "field"))
      keys.push_back({l->value("where", "") + "\n" + l->value("what", ""), l->value("value", "")});
    return keys;
  };
  auto fa = fields(a), fb = fields(b);
  std::map<std::string, std::string> mb(fb.begin(), fb.end()), ma(fa.begin(), fa.end());
  auto split = [](const std::string& key) {
    // The first newline parts the key, so "where" must not contain one, while "what" may.
    size_t nl = key.find('\n');
    return std::make_pair(key.substr(0, nl), key.substr(nl + 1));
  };
  for (const auto& [key, value] : fa) {
    auto other = mb.find(key);
    auto [where, what] = split(key);
    if (other == mb.end()) {
      // A field missing from an unfinished side is not reported, since the process may have ended
      // before reaching it; add_death tells that end once.
      if (b.finished) out.push_back(finding("records", where, what, value, "(none)"));
    } else if (other->second != value) {
      out.push_back(finding("records", where, what, value, other->second));
    }
  }
  for (const auto& [key, value] : fb) {
    auto [where, what] = split(key);
    // Fields on both sides were dealt with above, so this pass adds only those that A lacks, and
    // only if A finished.
    if (!ma.count(key) && a.finished)
      out.push_back(finding("records", where, what, "(none)", value));
  }
  std::map<std::string, const json*> bitmaps_b;
  // If two bitmaps share a name, the later one is kept.
  for (const json* l : of_kind(b, "bitmap")) bitmaps_b[l->value("where", "")] = l;
  for (const json* l : of_kind(a, "bitmap")) {
    auto other = bitmaps_b.find(l->value("where", ""));
    if (other != bitmaps_b.end()) compare_bitmap(out, *l, *other->second);
  }
  auto faults = [](const Observed& o) {
    std::string s;
    for (const json* l : of_kind(o, "fault"))
      s += (s.empty() ? "" : "; ") + fault_text((*l)["fault"]);
    return s;
  };
  // The faults are compared as one joined text, so their order counts as well.
  std::string xa = faults(a), xb = faults(b);
  if (xa != xb)
    out.push_back(
        finding("records", "install", "fault", xa.empty() ? "none" : xa, xb.empty() ? "none" : xb));
  add_death(out, "records", a, b);
  return out;
}

PixelDifference pixel_difference(const Frame& a, const Frame& b) {
  PixelDifference d;
  // Frames of different sizes come back with a count of 0 and an empty mask, so a count of 0 alone
  // does not mean equal; callers must compare the sizes too.
  if (a.width != b.width || a.height != b.height) return d;
  d.mask.assign(a.pixels.size(), false);
  // The box starts inside out, its low corner at the far edge and its high corner at -1, so the
  // first differing pixel sets all four sides. One pixel at (5, 7) gives (5, 7) to (5, 7); with no
  // difference the box stays inside out.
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
  // The sizes are tested first because d holds no count or box for frames of unequal size.
  if (a.width != b.width || a.height != b.height)
    return "sizes differ: " + std::to_string(a.width) + " x " + std::to_string(a.height) + " | " +
           std::to_string(b.width) + " x " + std::to_string(b.height);
  return std::to_string(d.count) + (d.count == 1 ? " pixel differs" : " pixels differ") + ", in (" +
         std::to_string(d.x0) + ", " + std::to_string(d.y0) + ") to (" + std::to_string(d.x1) +
         ", " + std::to_string(d.y1) + ")";
}

Frame difference_picture(const Frame& a, const Frame& b, const PixelDifference& d,
                         const std::string& title, const std::string& a_name,
                         const std::string& b_name) {
  // Both frames must have one size and d must come from this same pair, since a's coordinates are
  // used to index b's differences in the mask.
  constexpr int SCALE = 4;
  const Rgba panel = {62, 70, 76, 255}, ink = {236, 236, 228, 255}, mark = {255, 0, 255, 255};
  const int margin = 8 * SCALE / 2, text_scale = 2, label = text_height(text_scale);
  // The differences: A faded to grey, every differing pixel marked.
  Frame marked(a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      Rgba p = a.at(x, y);
      // The weights 3, 6 and 1 add up to 10. Dividing by 3 and adding 40 squeezes the result into
      // 40 (black) to 125 (white), which fits a byte and lets the bright mark stand out.
      uint8_t grey = uint8_t((p.r * 3 + p.g * 6 + p.b) / 10 / 3 + 40);
      marked.at(x, y) =
          d.mask[size_t(y) * size_t(a.width) + size_t(x)] ? mark : Rgba{grey, grey, grey, 255};
    }
  }
  const std::pair<std::string, const Frame*> rows[] = {
      {"A  " + a_name, &a}, {"B  " + b_name, &b}, {"differences, marked", &marked}};
  int width = text_width(title, text_scale) + 2 * margin, height = margin + label + margin / 2;
  std::vector<Frame> tiles;
  for (const auto& [text, frame] : rows) {
    // Scaled first, then laid over the panel colour.
    tiles.push_back(over_colour(scale_frame(*frame, SCALE), panel));
    if (frame == &marked && d.count) {
      // A ring around them all, so that a single pixel is found at a glance.
      Frame& t = tiles.back();
      // The ring leaves three pixels free around the box: a lone pixel at x = 5 covers 20 to 23
      // once scaled, and the ring runs at 16 and 27.
      int x0 = d.x0 * SCALE - 4, y0 = d.y0 * SCALE - 4;
      int x1 = (d.x1 + 1) * SCALE + 3, y1 = (d.y1 + 1) * SCALE + 3;
      for (int x = x0; x <= x1; ++x) {
        for (int y : {y0, y1}) {
          // At the edge of the picture part of the ring falls outside the tile and is left out.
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
    // The height adds up the same steps by which y moves below; a change to one needs the same
    // change to the other, or rows run off the sheet.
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

std::vector<Finding> compare_pictures(const Observed& a, const Observed& b,
                                      const std::string& dir) {
  std::vector<Finding> out;
  auto by_state = [](const Observed& o) {
    std::map<std::string, const json*> m;
    // Lines of other kinds count too, so a state that ended in a fault is found by its name as
    // well. A later line for the same state replaces an earlier one.
    for (const json& l : o.lines) m[l.value("where", "")] = &l;
    return m;
  };
  auto sa = by_state(a), sb = by_state(b);
  // Set once a side's death stands in a finding. A death still untold after the loop goes to
  // add_death, in one call at most, because that call covers both sides.
  bool death_told_a = false, death_told_b = false;
  auto missing = [](const Observed& o, bool& told) {
    if (o.finished || told) return std::string("not drawn");
    // The first state an unfinished side lacks carries the text of its death.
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
    // With the death told, further states that side lacks are gathered into one finding at the
    // end.
    if ((ia == sa.end() && death_told_a) || (ib == sb.end() && death_told_b)) {
      after_death.push_back(state);
      continue;
    }
    auto drawn = [](const json* l) { return l->value("t", "") == "picture"; };
    auto side = [&](const json* l) {
      // A line that is no picture must carry a "fault" object.
      return drawn(l) ? std::string("drawn") : fault_text((*l)["fault"]);
    };
    if (ia == sa.end() || ib == sb.end()) {
      std::string here = side(ia == sa.end() ? ib->second : ia->second);
      out.push_back(finding("pictures", state, "", ia == sa.end() ? missing(a, death_told_a) : here,
                            ib == sb.end() ? missing(b, death_told_b) : here));
      continue;
    }
    std::string ta = side(ia->second), tb = side(ib->second);
    if (!drawn(ia->second) || !drawn(ib->second)) {
      // The same fault on both sides is no difference; a picture against a fault always is, as the
      // texts then differ.
      if (ta != tb) out.push_back(finding("pictures", state, "", ta, tb));
      continue;
    }
    if (!ia->second->contains("rgba") || !ib->second->contains("rgba")) {
      // A side that keeps only its pictures' digests.
      auto digest = [](const json& l) {
        // A side that does have pixels is digested here, to match the stored digest of the other.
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
    // The sizes must be checked beside the count, which is 0 for unequal sizes too.
    if (fa.width == fb.width && fa.height == fb.height && d.count == 0) continue;
    Finding f = finding("pictures", state, describe_difference(fa, fb, d));
    // Unequal sizes also leave the count at 0, so they get a finding but no picture, which could
    // not be drawn from them.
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
    // Joins the names into one "where", such as "lamp_lit, lamp_dark".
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

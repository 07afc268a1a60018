// The records layer compared: every field, the bitmaps pixel by pixel, the
// faults at install, and how each process ended.
#include <cstdio>
#include <cstring>
#include <map>

#include "compare.h"
#include "compare_common.h"

namespace panelhost::diff {

using json = nlohmann::json;

// The lines of one kind, in order.
std::vector<const json*> of_kind(const Observed& o, const char* kind) {
  // The pointers lead into o.lines and hold only while o lives and its lines stay unchanged.
  std::vector<const json*> out;
  for (const json& l : o.lines) {
    if (l.value("t", "") == kind) out.push_back(&l);
  }
  return out;
}

// A process that did not finish, as one side of a finding.
void add_death(std::vector<Finding>& out, const char* layer, const Observed& a, const Observed& b) {
  if (a.finished && b.finished) return;
  // Both ended the same way at the same place: no difference.
  if (!a.finished && !b.finished && fault_text(a.death) == fault_text(b.death)) return;
  // Reached when just one side finished, or when both ended in different ways.
  out.push_back(finding(layer, "the module's process", "",
                        a.finished ? "finished" : fault_text(a.death),
                        b.finished ? "finished" : fault_text(b.death)));
}

namespace {

// Entries are four bytes, blue first, of which three are shown: bytes 10 20 30 in hex read as
// "#302010". Entry 2 starts at byte 8 and needs 11 bytes of palette; the fourth byte of the last
// entry may be absent.
std::string colour(const std::vector<uint8_t>& palette, uint8_t index) {
  size_t at = size_t(index) * 4;
  if (at + 3 > palette.size()) return "entry " + std::to_string(index) + ", outside the palette";
  char b[48];
  snprintf(b, sizeof b, "#%02x%02x%02x (entry %u)", palette[at + 2], palette[at + 1], palette[at],
           index);
  return b;
}

// Makes at most one finding for a bitmap, the pixels' colours before the palette.
void compare_bitmap(std::vector<Finding>& out, const json& a, const json& b) {
  const std::string where = a.value("where", "");
  if (a.value("width", 0) != b.value("width", 0) || a.value("height", 0) != b.value("height", 0))
    return;  // the size field says so
  // A line without pixels holds a digest under "palette", not palette bytes, so it must not reach
  // the decoding below. bitmap_digests works out the digests of a side that still has its pixels.
  if (!a.contains("pixels") || !b.contains("pixels")) {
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
  // The loop below indexes both sides by A's length, so unequal lengths stop here.
  if (xa.size() != xb.size()) return;
  // An index outside the palette gets a top byte of FF, which no palette colour has: index 7
  // becomes FF000007. Two such pixels are equal only when their indexes are.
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
    if (!differ++) first = i;
  }
  if (differ) {
    // Pixels are stored row by row, so with a width of 8 a first difference at 19 is reported at
    // (3, 2).
    std::string what = std::to_string(differ) + " of " + std::to_string(xa.size()) + " pixels " +
                       (differ == 1 ? "differs" : "differ") + ", the first at (" +
                       std::to_string(first % size_t(width)) + ", " +
                       std::to_string(first / size_t(width)) + "):";
    out.push_back(finding("records", where, what, colour(pa, xa[first]), colour(pb, xb[first])));
    return;
  }
  // Only whole entries that both palettes have are compared, by their three colour bytes; the
  // fourth byte makes no difference.
  size_t entries = std::min(pa.size(), pb.size()) / 4, changed = 0, at = 0;
  for (size_t i = 0; i < entries; ++i) {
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

// Reports A's fields in their order, then the fields only B has, then bitmaps, faults and how the
// processes ended. A field that one side lacks is reported only if that side finished: otherwise
// its process ended early, and add_death tells of that.
std::vector<Finding> compare_records(const Observed& a, const Observed& b) {
  std::vector<Finding> out;
  auto fields = [](const Observed& o) {
    std::vector<std::pair<std::string, std::string>> keys;  // "where\nwhat", value, in order
    for (const json* l : of_kind(o, "field"))
      keys.push_back({l->value("where", "") + "\n" + l->value("what", ""), l->value("value", "")});
    return keys;
  };
  auto fa = fields(a), fb = fields(b);
  // The maps are for lookup alone; the vectors keep the order in which findings come out. For a
  // repeated key the map keeps the first value.
  std::map<std::string, std::string> mb(fb.begin(), fb.end()), ma(fa.begin(), fa.end());
  // Splits at the first newline, so "where" must not hold one itself.
  auto split = [](const std::string& key) {
    size_t nl = key.find('\n');
    return std::make_pair(key.substr(0, nl), key.substr(nl + 1));
  };
  for (const auto& [key, value] : fa) {
    auto other = mb.find(key);
    auto [where, what] = split(key);
    if (other == mb.end()) {
      if (b.finished) out.push_back(finding("records", where, what, value, "(none)"));
    } else if (other->second != value) {
      out.push_back(finding("records", where, what, value, other->second));
    }
  }
  for (const auto& [key, value] : fb) {
    auto [where, what] = split(key);
    if (!ma.count(key) && a.finished)
      out.push_back(finding("records", where, what, "(none)", value));
  }
  std::map<std::string, const json*> bitmaps_b;
  // Bitmaps are paired by their place. One that only A or only B has makes no finding in this
  // step.
  for (const json* l : of_kind(b, "bitmap")) bitmaps_b[l->value("where", "")] = l;
  for (const json* l : of_kind(a, "bitmap")) {
    auto other = bitmaps_b.find(l->value("where", ""));
    if (other != bitmaps_b.end()) compare_bitmap(out, *l, *other->second);
  }
  // All faults are joined into one text in the order they came, so the same faults in another
  // order count as a difference.
  auto faults = [](const Observed& o) {
    std::string s;
    for (const json* l : of_kind(o, "fault"))
      s += (s.empty() ? "" : "; ") + fault_text((*l)["fault"]);
    return s;
  };
  std::string xa = faults(a), xb = faults(b);
  if (xa != xb)
    out.push_back(
        finding("records", "install", "fault", xa.empty() ? "none" : xa, xb.empty() ? "none" : xb));
  // Comes last and adds nothing when both finished or both ended with the same fault.
  add_death(out, "records", a, b);
  return out;
}

}  // namespace panelhost::diff

// What an observing process wrote, read back: its lines, how it ended, and
// the pictures and bitmaps in them as frames and digests.
#include <cstring>
#include <optional>
#include <sstream>

#include "compare.h"
#include "compare_common.h"
#include "process/child_process.h"
#include "support/numbers.h"

namespace panelhost::diff {
namespace {

using json = nlohmann::json;

uint64_t fnv(uint64_t h, uint8_t b) { return (h ^ b) * 1099511628211ull; }
constexpr uint64_t FNV_START = 1469598103934665603ull;

}  // namespace

std::vector<uint8_t> from_hex(const std::string& s) {
  auto nibble = [](char c) -> uint8_t { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint8_t(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  return out;
}

Frame frame_of(const json& line) {
  Frame f(line.value("width", 0), line.value("height", 0));
  std::vector<uint8_t> bytes = from_hex(line.value("rgba", ""));
  if (bytes.size() == f.pixels.size() * sizeof(Rgba))
    memcpy(f.pixels.data(), bytes.data(), bytes.size());
  return f;
}

uint64_t frame_digest(const Frame& f) {
  uint64_t h = FNV_START;
  for (int v : {f.width, f.height})
    for (int i = 0; i < 4; ++i) h = fnv(h, uint8_t(v >> (8 * i)));
  for (const Rgba& p : f.pixels) {
    for (uint8_t b : {p.r, p.g, p.b, p.a}) h = fnv(h, b);
  }
  return h;
}

BitmapDigests bitmap_digests(const json& line) {
  if (!line.contains("pixels")) return {line.value("colours", ""), line.value("palette", "")};
  std::vector<uint8_t> palette = from_hex(line.value("palette", ""));
  std::vector<uint8_t> pixels = from_hex(line.value("pixels", ""));
  // Each pixel by the colour it shows, as the comparing of pixels does; an
  // index past the palette by itself.
  uint64_t colours = FNV_START, entries = FNV_START;
  for (uint8_t index : pixels) {
    size_t at = size_t(index) * 4;
    if (at + 3 <= palette.size()) {
      for (int k : {2, 1, 0}) colours = fnv(colours, palette[at + size_t(k)]);
      colours = fnv(colours, 0);
    } else {
      for (uint8_t b : {uint8_t(0), uint8_t(0), index, uint8_t(0xFF)}) colours = fnv(colours, b);
    }
  }
  for (size_t at = 0; at + 3 <= palette.size(); at += 4) {
    for (int k : {2, 1, 0}) entries = fnv(entries, palette[at + size_t(k)]);
  }
  return {hex(colours, 16), hex(entries, 16)};
}

Observed read_observed(const std::string& module, const std::string& output, uint32_t exit_code,
                       const std::string& errors, bool timed_out) {
  Observed o;
  o.module = module;
  std::optional<Fault> hang;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line cut off as the process ended
    std::string t = j.value("t", "");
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
    o.cannot_run = true;
  } else {
    o.death = {"died", "the process died: " + describe_exit(exit_code)};
  }
  return o;
}

}  // namespace panelhost::diff

/*
 * Turns the published state into JSON values: the status with its panel and elements, the click
 * regions, and single trace lines. vars_json and put_shown build pieces of the status, and
 * line_kind_name supplies a trace line's kind. Variable, bitmap and event ids are written as hex
 * text. In a status or region an absent value is null, whereas a trace line leaves out an empty
 * tone or a zero event.
 */
#include "live_json.h"

#include "script/words.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

json vars_json(const std::map<uint32_t, double>& vars) {
  json out = json::object();
  for (const auto& [id, value] : vars) out[hex(id)] = value;
  return out;
}

// An unset optional becomes null, which keeps a gauge without a selector or lamp apart from one
// that shows no icon (-1) or a hidden lamp.
void put_shown(json& out, const std::optional<int>& icon, const std::optional<bool>& lamp) {
  // Negative values all collapse to -1 before the name lookup, so -5 and -1 give the same name.
  out["icon"] = icon ? json(icon_name(*icon < 0 ? -1 : *icon)) : json(nullptr);
  out["lamp"] = lamp ? json(*lamp ? "shown" : "hidden") : json(nullptr);
}

json to_json(const Status& s) {
  const PanelState& p = s.panel;
  json out = {
      {"module", p.module},         {"running", p.running},      {"night", p.night},
      {"failures", p.failures},     {"vars", vars_json(p.vars)}, {"frame_count", s.frame_count},
      {"pictures", s.pictures},     {"width", s.width},          {"height", s.height},
      {"load_count", s.load_count}, {"loaded_at", s.loaded_at},  {"fault", s.fault},
      {"load_error", s.load_error}, {"error", s.error()}};
  put_shown(out, p.icon, p.lamp);
  // The key is present even when there is no lamp position, so a reader tests it for null.
  out["lamp_at"] = nullptr;
  if (p.lamp_at) {
    const PixelBox &at = *p.lamp_at, &drawn = p.lamp_drawn;
    out["lamp_at"] = {
        {"x", at.x},
        {"y", at.y},
        {"width", at.width},
        {"height", at.height},
        {"drawn",
         {{"x", drawn.x}, {"y", drawn.y}, {"width", drawn.width}, {"height", drawn.height}}}};
  }
  json elements = json::array();
  for (size_t i = 0; i < p.elements.size(); ++i) {
    const PanelState::Element& e = p.elements[i];
    // Elements are numbered from 1: p.elements[0] is written as element 1.
    elements.push_back({{"element", i + 1},
                        {"bitmap", hex(e.bitmap)},
                        {"kind", e.kind},
                        {"drawn", e.drawn},
                        {"icon", e.icon ? json(*e.icon) : json(nullptr)}});
  }
  out["elements"] = std::move(elements);
  return out;
}

json to_json(const std::vector<Region>& regions) {
  json out = json::array();
  for (const Region& r : regions) {
    out.push_back({{"index", r.index},
                   {"x", r.x},
                   {"y", r.y},
                   {"width", r.width},
                   {"height", r.height},
                   {"drawn",
                    {{"x", r.drawn.x},
                     {"y", r.drawn.y},
                     {"width", r.drawn.width},
                     {"height", r.drawn.height}}},
                   {"hand", r.hand},
                   {"does", r.does},
                   {"event", r.event ? json(hex(r.event)) : json(nullptr)}});
  }
  return out;
}

const char* line_kind_name(LineKind kind) {
  switch (kind) {
    case LineKind::CALL:
      return "call";
    case LineKind::SOUND:
      return "sound";
    case LineKind::EVENT:
      return "event";
    case LineKind::FAULT:
      return "fault";
    case LineKind::NOTICE:
      return "notice";
  }
  // Reached only by a value that matches no case, which is then reported as a call.
  return "call";
}

json to_json(const TraceLine& l) {
  json e = {{"seq", l.seq}, {"kind", line_kind_name(l.kind)}, {"text", l.text}, {"frame", l.frame}};
  if (!l.tone.empty()) e["tone"] = l.tone;
  if (l.event) e["event"] = hex(l.event);
  return e;
}

}  // namespace panelhost::viewer

#include "live_state.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/render.h"
#include "script/words.h"
#include "support/encoding.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

// The trace keeps the latest lines; at 18 frames a second that is a few
// seconds of frames, and every click within them.
constexpr size_t TRACE_KEPT = 4000;
constexpr size_t TRACE_ANSWERED = 600;  // the most lines one answer or update holds
constexpr size_t TRACE_GREETED = 400;   // the calls a newly opened page gets
constexpr size_t NOTABLE_KEPT = 200;    // and the other lines, from further back

// A picture as the feed sends it (LiveState::picture).
std::string picture_bytes(const Frame& f, uint64_t frame_count, int load_count, uint64_t picture) {
  std::string out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(uint64_t(f.width), 2);
  put(uint64_t(f.height), 2);
  put(frame_count, 4);
  put(uint64_t(load_count), 4);
  put(picture, 4);
  size_t header = out.size();
  out.resize(header + f.pixels.size() * 4);
  if (!f.pixels.empty()) std::memcpy(&out[header], f.pixels.data(), f.pixels.size() * 4);
  return out;
}

}  // namespace

json vars_json(const std::map<uint32_t, double>& vars) {
  json out = json::object();
  for (const auto& [id, value] : vars) out[hex(id)] = value;
  return out;
}

void put_shown(json& out, const std::optional<int>& icon, const std::optional<bool>& lamp) {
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

void LiveState::set_panel(PanelState panel, const std::string* fault,
                          const std::string* load_error) {
  panel.module = valid_utf8_text(panel.module);
  const std::string fault_text = fault ? valid_utf8_text(*fault) : "";
  const std::string load_error_text = load_error ? valid_utf8_text(*load_error) : "";
  if (fault) fault = &fault_text;
  if (load_error) load_error = &load_error_text;
  std::lock_guard<std::mutex> lock(mutex_);
  if (panel != panel_) {
    panel_ = std::move(panel);
    ++status_version_;
  }
  if (fault && *fault != fault_) {
    fault_ = *fault;
    ++status_version_;
  }
  if (load_error && *load_error != load_error_) {
    load_error_ = *load_error;
    ++status_version_;
  }
}

void LiveState::set_frame(const Frame& canvas, uint64_t frame_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_count_ = frame_count;
  if (canvas.width != frame_.width || canvas.height != frame_.height ||
      !(canvas.pixels == frame_.pixels)) {
    frame_ = canvas;
    ++picture_;
  }
}

void LiveState::set_frame_count(uint64_t frame_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_count_ = frame_count;
}

void LiveState::clear_frame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame_.width) ++picture_;
  frame_ = Frame();
}

void LiveState::loaded(const std::string& at) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++load_count_;
  loaded_at_ = at;
  fault_.clear();
  load_error_.clear();
  ++status_version_;
}

void LiveState::set_fault(const std::string& fault_text) {
  const std::string fault = valid_utf8_text(fault_text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault == fault_) return;
  fault_ = fault;
  if (!fault.empty()) panel_.running = false;
  ++status_version_;
}

void LiveState::set_load_error(const std::string& load_error_text) {
  const std::string load_error = valid_utf8_text(load_error_text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (load_error == load_error_) return;
  load_error_ = load_error;
  ++status_version_;
}

void LiveState::set_regions(std::vector<Region> regions, json facts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (regions == regions_ && facts == facts_) return;
  regions_ = std::move(regions);
  facts_ = std::move(facts);
  ++regions_version_;
}

void LiveState::set_scenario(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = std::move(text);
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
  return "call";
}

void LiveState::add(LineKind kind, std::string text, std::string tone) {
  std::vector<TraceLine> one(1);
  one[0].kind = kind;
  one[0].text = std::move(text);
  one[0].tone = std::move(tone);
  add_calls(std::move(one));
}

void LiveState::add_calls(std::vector<TraceLine> lines) {
  for (TraceLine& l : lines) l.text = valid_utf8_text(l.text);
  std::lock_guard<std::mutex> lock(mutex_);
  for (TraceLine& l : lines) {
    l.seq = ++trace_seq_;
    l.frame = frame_count_;
    if (l.kind != LineKind::CALL) notable_.push_back(l);
    trace_.push_back(std::move(l));
  }
  while (trace_.size() > TRACE_KEPT) trace_.pop_front();
  while (notable_.size() > NOTABLE_KEPT) notable_.pop_front();
}

// Under the lock, so that once stop_listening returns its listener is
// never called again; a listener only schedules work.
void LiveState::changed() {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  for (const auto& [id, f] : listeners_) f();
}

int LiveState::listen(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_[++next_listener_] = std::move(wake);
  return next_listener_;
}

void LiveState::stop_listening(int id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.erase(id);
}

Status LiveState::status_locked() const {
  Status s;
  s.panel = panel_;
  s.frame_count = frame_count_;
  s.pictures = picture_;
  s.width = frame_.width;
  s.height = frame_.height;
  s.load_count = load_count_;
  s.loaded_at = loaded_at_;
  s.fault = fault_;
  s.load_error = load_error_;
  return s;
}

Status LiveState::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_locked();
}

std::string LiveState::fault() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

json LiveState::line_json(const TraceLine& l) {
  json e = {{"seq", l.seq}, {"kind", line_kind_name(l.kind)}, {"text", l.text}, {"frame", l.frame}};
  if (!l.tone.empty()) e["tone"] = l.tone;
  if (l.event) e["event"] = hex(l.event);
  return e;
}

json LiveState::lines_json(size_t first) const {
  json out = json::array();
  for (size_t i = first; i < trace_.size(); ++i) out.push_back(line_json(trace_[i]));
  return out;
}

json LiveState::trace_since(uint64_t since) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t first = trace_.size();
  while (first > 0 && trace_[first - 1].seq > since && trace_.size() - first < TRACE_ANSWERED)
    --first;
  return {{"next", trace_seq_}, {"entries", lines_json(first)}};
}

std::vector<Region> LiveState::regions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_;
}

json LiveState::facts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_;
}

std::string LiveState::scenario() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_;
}

std::vector<uint8_t> LiveState::frame_png(int scale) const {
  Frame frame;
  std::tuple<uint64_t, int> key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame_.width == 0) return {};
    key = {picture_, scale};
    std::lock_guard<std::mutex> cached(png_mutex_);
    if (key == png_key_) return png_;
    frame = frame_;
  }
  std::vector<uint8_t> png = encode_png(scale_frame(frame, scale));
  std::lock_guard<std::mutex> cached(png_mutex_);
  png_key_ = key;
  png_ = png;
  return png;
}

std::string LiveState::hello(FeedMark& mark, const json& extra) const {
  std::lock_guard<std::mutex> lock(mutex_);
  json m = extra;
  m["type"] = "hello";
  m["state"] = to_json(status_locked());
  m["regions"] = to_json(regions_);
  m["facts"] = facts_;
  // The latest calls, and before them the other lines from further back,
  // in order.
  size_t first = trace_.size() > TRACE_GREETED ? trace_.size() - TRACE_GREETED : 0;
  json history = json::array();
  uint64_t from = first < trace_.size() ? trace_[first].seq : trace_seq_ + 1;
  for (const TraceLine& l : notable_) {
    if (l.seq < from) history.push_back(line_json(l));
  }
  for (size_t i = first; i < trace_.size(); ++i) history.push_back(line_json(trace_[i]));
  m["trace"] = std::move(history);
  mark.status = status_version_;
  mark.regions = regions_version_;
  mark.trace = trace_seq_;
  mark.frame_count = frame_count_;
  return json_text(m);
}

json LiveState::update(FeedMark& mark, bool calls_due, bool& held) const {
  std::lock_guard<std::mutex> lock(mutex_);
  held = false;
  json m = {{"type", "update"}};
  bool urgent = false;
  if (mark.status != status_version_) {
    m["state"] = to_json(status_locked());
    mark.status = status_version_;
    urgent = true;
  }
  if (mark.regions != regions_version_) {
    m["regions"] = to_json(regions_);
    m["facts"] = facts_;
    mark.regions = regions_version_;
    urgent = true;
  }
  // New lines: anything but calls goes at once, and takes the calls before
  // it along.
  size_t first = trace_.size();
  while (first > 0 && trace_[first - 1].seq > mark.trace) --first;
  bool only_calls = true;
  for (size_t i = first; i < trace_.size(); ++i)
    only_calls = only_calls && trace_[i].kind == LineKind::CALL;
  bool lines = first < trace_.size();
  bool counter = mark.frame_count != frame_count_;
  if (!urgent && (lines || counter) && only_calls && !calls_due) {
    held = true;
    return nullptr;
  }
  if (!urgent && !lines && !counter) return nullptr;
  if (lines) {
    if (trace_.size() - first > TRACE_ANSWERED) {
      m["skipped"] = trace_.size() - TRACE_ANSWERED - first;
      first = trace_.size() - TRACE_ANSWERED;
    }
    m["trace"] = lines_json(first);
    mark.trace = trace_seq_;
  }
  m["frame_count"] = frame_count_;
  mark.frame_count = frame_count_;
  return m;
}

std::shared_ptr<const std::string> LiveState::picture(FeedMark& mark) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame_.width == 0 || mark.picture == picture_) return nullptr;
  mark.picture = picture_;
  if (picture_message_of_ != picture_ || !picture_message_) {
    picture_message_ = std::make_shared<const std::string>(
        picture_bytes(frame_, frame_count_, load_count_, picture_));
    picture_message_of_ = picture_;
  }
  return picture_message_;
}

}  // namespace panelhost::viewer

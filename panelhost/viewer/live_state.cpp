/*
 * Holds the state of a served session behind mutex_ and hands out copies of it, or JSON and PNGs
 * made from it. Setters for the panel, the errors, the picture and the regions move a version
 * count when the value differs, but wake nobody. changed() compares those counts with the ones
 * last told and calls the listeners, which have a lock of their own, so a writer makes its updates
 * first and calls changed() after them. Trace lines are numbered on entry and trimmed from the
 * front.
 */
#include "live_state.h"

#include <mutex>

#include "live_json.h"
#include "support/encoding.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

// The trace keeps the latest lines; at 18 frames a second that is a few
// seconds of frames, and every click within them.
constexpr size_t TRACE_KEPT = 4000;
constexpr size_t NOTABLE_KEPT = 200;  // the latest lines that are not calls

}  // namespace

void LiveState::set_panel(PanelState panel, const std::string* fault,
                          const std::string* load_error) {
  // Text is converted before it is compared, because the stored text is already converted;
  // comparing raw text could count a change where there is none.
  panel.module = valid_utf8_text(panel.module);
  const std::string fault_text = fault ? valid_utf8_text(*fault) : "";
  const std::string load_error_text = load_error ? valid_utf8_text(*load_error) : "";
  // A null pointer leaves the stored text alone, while an empty string clears it.
  if (fault) fault = &fault_text;
  if (load_error) load_error = &load_error_text;
  // One lock covers all three values, so no reader sees the new panel with the old fault.
  std::lock_guard<Lock> lock(mutex_);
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
  std::lock_guard<Lock> lock(mutex_);
  frame_count_ = frame_count;
  // Equal pixels keep the picture number, so a PNG cached under that number can still be found;
  // the frame count is stored either way.
  if (canvas.width != frame_.width || canvas.height != frame_.height ||
      !(canvas.pixels == frame_.pixels)) {
    frame_ = canvas;
    ++picture_;
  }
}

void LiveState::set_frame_count(uint64_t frame_count) {
  std::lock_guard<Lock> lock(mutex_);
  frame_count_ = frame_count;
}

void LiveState::clear_frame() {
  std::lock_guard<Lock> lock(mutex_);
  // Width 0 stands for no picture, so clearing twice in a row moves the count only once.
  if (frame_.width) ++picture_;
  frame_ = Frame();
}

void LiveState::loaded(const std::string& at) {
  std::lock_guard<Lock> lock(mutex_);
  ++load_count_;
  loaded_at_ = at;
  fault_.clear();
  load_error_.clear();
  ++status_version_;
}

void LiveState::set_fault(const std::string& fault_text) {
  const std::string fault = valid_utf8_text(fault_text);
  std::lock_guard<Lock> lock(mutex_);
  if (fault == fault_) return;
  fault_ = fault;
  // A fault also marks the panel as not running. Clearing the fault does not set it running again;
  // that is left to set_panel.
  if (!fault.empty()) panel_.running = false;
  ++status_version_;
}

void LiveState::set_load_error(const std::string& load_error_text) {
  const std::string load_error = valid_utf8_text(load_error_text);
  std::lock_guard<Lock> lock(mutex_);
  if (load_error == load_error_) return;
  load_error_ = load_error;
  ++status_version_;
}

void LiveState::set_regions(std::vector<Region> regions, json facts) {
  std::lock_guard<Lock> lock(mutex_);
  if (regions == regions_ && facts == facts_) return;
  regions_ = std::move(regions);
  facts_ = std::move(facts);
  ++regions_version_;
}

void LiveState::set_scenario(std::string text) {
  std::lock_guard<Lock> lock(mutex_);
  scenario_ = std::move(text);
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
  std::lock_guard<Lock> lock(mutex_);
  for (TraceLine& l : lines) {
    l.seq = ++trace_seq_;
    l.frame = frame_count_;
    // Copied here because the next line moves the text out of l.
    if (l.kind != LineKind::CALL) notable_.push_back(l);
    trace_.push_back(std::move(l));
  }
  while (trace_.size() > TRACE_KEPT) trace_.pop_front();
  while (notable_.size() > NOTABLE_KEPT) notable_.pop_front();
}

// Under the lock, so that once stop_listening returns its listener is
// never called again; a listener only schedules work.
void LiveState::changed() {
  bool urgent = false;
  {
    std::lock_guard<Lock> lock(mutex_);
    // Call lines and the frame count are left out, so frames that only add calls are not urgent.
    // The status and regions versions start at 1 and told_ at 0, so the first call is urgent.
    std::tuple<uint64_t, uint64_t, uint64_t, uint64_t> now{
        status_version_, regions_version_, picture_, notable_.empty() ? 0 : notable_.back().seq};
    urgent = now != told_;
    told_ = now;
  }
  // mutex_ is already released here, so this function does not hold both locks at once.
  tell(urgent);
}

void LiveState::tell(bool urgent) {
  std::lock_guard<Lock> lock(listeners_mutex_);
  for (const auto& [id, f] : listeners_) f(urgent);
}

LiveState::Versions LiveState::versions() const {
  std::lock_guard<Lock> lock(mutex_);
  return {status_version_, regions_version_, picture_, frame_count_, load_count_};
}

int LiveState::listen(std::function<void()> wake) {
  return listen([wake = std::move(wake)](bool) { wake(); });
}

int LiveState::listen(std::function<void(bool urgent)> wake) {
  std::lock_guard<Lock> lock(listeners_mutex_);
  listeners_[++next_listener_] = std::move(wake);
  return next_listener_;
}

void LiveState::stop_listening(int id) {
  std::lock_guard<Lock> lock(listeners_mutex_);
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
  std::lock_guard<Lock> lock(mutex_);
  return status_locked();
}

std::string LiveState::fault() const {
  std::lock_guard<Lock> lock(mutex_);
  return fault_;
}

// Takes no lock itself: the caller must hold mutex_, as trace_since does.
json LiveState::lines_json(size_t first) const {
  json out = json::array();
  for (size_t i = first; i < trace_.size(); ++i) out.push_back(to_json(trace_[i]));
  return out;
}

json LiveState::trace_since(uint64_t since) const {
  std::lock_guard<Lock> lock(mutex_);
  size_t first = trace_.size();
  while (first > 0 && trace_[first - 1].seq > since && trace_.size() - first < LINES_ANSWERED)
    --first;
  return {{"next", trace_seq_}, {"entries", lines_json(first)}};
}

std::vector<Region> LiveState::regions() const {
  std::lock_guard<Lock> lock(mutex_);
  return regions_;
}

json LiveState::facts() const {
  std::lock_guard<Lock> lock(mutex_);
  return facts_;
}

std::string LiveState::scenario() const {
  std::lock_guard<Lock> lock(mutex_);
  return scenario_;
}

std::vector<uint8_t> LiveState::frame_png(int scale) const {
  Frame frame;
  uint64_t picture = 0;
  {
    std::lock_guard<Lock> lock(mutex_);
    if (frame_.width == 0) return {};
    if (std::optional<std::vector<uint8_t>> png = png_.find(picture_, scale)) return *png;
    // The pixels and their number are copied under one lock, so they belong together, and the
    // encoding then runs without holding up writers.
    frame = frame_;
    picture = picture_;
  }
  return png_.encode(frame, picture, scale);
}

}  // namespace panelhost::viewer

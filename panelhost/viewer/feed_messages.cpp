/*
 * Composes the messages of a page's feed from the shared LiveState, holding its mutex throughout.
 * Each method compares the feed's own FeedMark with the state's counters and moves the mark under
 * the same lock, so a later change is seen by the next call. hello goes first, as it sets the
 * marks that update continues from; it leaves the picture mark alone, so picture still has the
 * current one to send.
 */
#include "feed_messages.h"

#include <cstring>
#include <mutex>

#include "live_json.h"
#include "support/json_text.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

constexpr size_t TRACE_GREETED = 400;  // the calls a newly opened page gets

// A picture as the feed sends it (LiveState::picture).
std::string picture_bytes(const Frame& f, uint64_t frame_count, int load_count, uint64_t picture) {
  std::string out;
  // Lowest byte first: put(320, 2) writes 0x40, then 0x01. Higher bytes are dropped, so a frame
  // count past 32 bits wraps.
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put(uint64_t(f.width), 2);
  put(uint64_t(f.height), 2);
  put(frame_count, 4);
  put(uint64_t(load_count), 4);
  put(picture, 4);
  // The header is 2 + 2 + 4 + 4 + 4 = 16 bytes, so a picture of 320 by 240 makes 16 + 307200 =
  // 307216 bytes.
  size_t header = out.size();
  out.resize(header + f.pixels.size() * 4);
  if (!f.pixels.empty()) std::memcpy(&out[header], f.pixels.data(), f.pixels.size() * 4);
  return out;
}

}  // namespace

std::string FeedMessages::hello(FeedMark& mark, const json& extra) const {
  std::lock_guard<Lock> lock(live_.mutex_);
  json m = extra;
  m["type"] = "hello";
  m["state"] = to_json(live_.status_locked());
  m["regions"] = to_json(live_.regions_);
  m["facts"] = live_.facts_;
  // The latest calls, and before them the other lines from further back,
  // in order.
  size_t first = live_.trace_.size() > TRACE_GREETED ? live_.trace_.size() - TRACE_GREETED : 0;
  json history = json::array();
  uint64_t from = first < live_.trace_.size() ? live_.trace_[first].seq : live_.trace_seq_ + 1;
  for (const TraceLine& l : live_.notable_) {
    if (l.seq < from) history.push_back(to_json(l));
  }
  for (size_t i = first; i < live_.trace_.size(); ++i) history.push_back(to_json(live_.trace_[i]));
  m["trace"] = std::move(history);
  mark.status = live_.status_version_;
  mark.regions = live_.regions_version_;
  mark.trace = live_.trace_seq_;
  mark.frame_count = live_.frame_count_;
  return json_text(m);
}

json FeedMessages::update(FeedMark& mark, bool calls_due, bool& held) const {
  std::lock_guard<Lock> lock(live_.mutex_);
  held = false;
  json m = {{"type", "update"}};
  bool urgent = false;
  if (mark.status != live_.status_version_) {
    m["state"] = to_json(live_.status_locked());
    mark.status = live_.status_version_;
    urgent = true;
  }
  if (mark.regions != live_.regions_version_) {
    m["regions"] = to_json(live_.regions_);
    m["facts"] = live_.facts_;
    mark.regions = live_.regions_version_;
    urgent = true;
  }
  // New lines: anything but calls goes at once, and takes the calls before
  // it along.
  size_t first = live_.trace_.size();
  while (first > 0 && live_.trace_[first - 1].seq > mark.trace) --first;
  // Stays true when there are no new lines, so a change of the frame counter alone can be held as
  // well.
  bool only_calls = true;
  for (size_t i = first; i < live_.trace_.size(); ++i)
    only_calls = only_calls && live_.trace_[i].kind == LineKind::CALL;
  bool lines = first < live_.trace_.size();
  bool counter = mark.frame_count != live_.frame_count_;
  if (!urgent && (lines || counter) && only_calls && !calls_due) {
    // No mark has moved by now, so the next call finds the same lines again.
    held = true;
    return nullptr;
  }
  if (!urgent && !lines && !counter) return nullptr;
  if (lines) {
    if (live_.trace_.size() - first > LiveState::LINES_ANSWERED) {
      // With 30 lines more than LINES_ANSWERED, skipped is 30 and the oldest 30 are left out.
      m["skipped"] = live_.trace_.size() - LiveState::LINES_ANSWERED - first;
      first = live_.trace_.size() - LiveState::LINES_ANSWERED;
    }
    m["trace"] = live_.lines_json(first);
    // Moves past the skipped lines too, so they are not offered again.
    mark.trace = live_.trace_seq_;
  }
  m["frame_count"] = live_.frame_count_;
  mark.frame_count = live_.frame_count_;
  return m;
}

std::shared_ptr<const std::string> FeedMessages::picture(FeedMark& mark) const {
  std::lock_guard<Lock> lock(live_.mutex_);
  if (live_.frame_.width == 0 || mark.picture == live_.picture_) return nullptr;
  mark.picture = live_.picture_;
  // Encoded once for each picture number and shared between feeds. A feed still holding an older
  // message keeps it alive through its shared_ptr when this one is replaced.
  if (live_.picture_message_of_ != live_.picture_ || !live_.picture_message_) {
    live_.picture_message_ = std::make_shared<const std::string>(
        picture_bytes(live_.frame_, live_.frame_count_, live_.load_count_, live_.picture_));
    live_.picture_message_of_ = live_.picture_;
  }
  return live_.picture_message_;
}

}  // namespace panelhost::viewer

// What a page's live feed is sent of the session's published state
// (live_state.h): what changed since the feed last sent. The state when it
// differs, a picture only when its pixels differ from the last one sent,
// the trace lines since its mark. A page that falls behind gets the latest
// picture, never a queue of them.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "live_state.h"

namespace panelhost::viewer {

// Where a page's feed stands: what it has been sent.
struct FeedMark {
  uint64_t status = 0;
  uint64_t picture = 0;
  uint64_t trace = 0;
  uint64_t regions = 0;
  uint64_t frame_count = 0;
};

// What one page's live feed is sent, composed from the latest state as
// each message is due (server.cpp sends them, one at a time). The server's
// pages of one gauge take a SessionFeed; serve --panel's a feed of its
// window (panel_session.h).
class FeedSource {
 public:
  virtual ~FeedSource() = default;
  // The first message of the feed, with `extra` (Served::greeting).
  virtual std::string hello(const nlohmann::json& extra) = 0;
  // The next update, or null when nothing is to be sent; what may wait
  // (see FeedMessages::update) waits unless `calls_due`, `held` then says
  // so.
  virtual nlohmann::json update(bool calls_due, bool& held) = 0;
  // The next picture to send, or null for none.
  virtual std::shared_ptr<const std::string> picture() = 0;
};

class FeedMessages {
 public:
  explicit FeedMessages(const LiveState& live) : live_(live) {}

  // The first message of a feed: the state, regions, the recent trace (the
  // latest calls, and the latest sounds, events, faults and notices).
  std::string hello(FeedMark& mark, const nlohmann::json& extra) const;
  // The next update for a feed ({"type": "update", ...}), or null when
  // nothing is to be sent. Call lines and the frame counter alone are held
  // back unless `calls_due`; `held` then says some are waiting.
  nlohmann::json update(FeedMark& mark, bool calls_due, bool& held) const;
  // The latest picture, when its pixels differ from the one the feed was
  // last sent; null otherwise. What it holds: width, height (16 bits
  // each), the frame count, the load count and the picture number (32 bits
  // each), little endian, then the RGBA pixels, top row first.
  std::shared_ptr<const std::string> picture(FeedMark& mark) const;

 private:
  const LiveState& live_;
};

// One gauge's session, as its page is sent it.
class SessionFeed : public FeedSource {
 public:
  explicit SessionFeed(const LiveState& live) : messages_(live) {}
  std::string hello(const nlohmann::json& extra) override { return messages_.hello(mark_, extra); }
  nlohmann::json update(bool calls_due, bool& held) override {
    return messages_.update(mark_, calls_due, held);
  }
  std::shared_ptr<const std::string> picture() override { return messages_.picture(mark_); }

 private:
  FeedMessages messages_;
  FeedMark mark_;
};

}  // namespace panelhost::viewer

// What a served session shows, as the module thread last published it: the
// panel's state and the session's status, the latest picture, the trace and
// the click regions. Readers (the HTTP handlers, the pages' live feeds) read
// it without waiting for the module; each change is told to the feeds.
//
// A page's feed is pushed what changed since it last sent: the state when it
// differs, a picture only when its pixels differ from the last one sent,
// the trace lines since its mark. A page that falls behind gets the latest
// picture, never a queue of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/drawn_size.h"
#include "support/frame.h"
#include "sync.h"

namespace panelhost::viewer {

// One line of the trace: a boundary call (`call`), a sound played, a key
// event sent, a fault of the module, or a notice of the session (a build
// loaded, a build refused). `frame` is the frame count when it happened.
enum class LineKind { CALL, SOUND, EVENT, FAULT, NOTICE };
// The kind's word in the API and the page: call, sound, event, fault, notice.
const char* line_kind_name(LineKind kind);

struct TraceLine {
  uint64_t seq = 0;
  LineKind kind = LineKind::CALL;
  std::string text;
  uint64_t frame = 0;
  std::string tone;    // notices and faults: good, warn, bad
  uint32_t event = 0;  // an event line: the event's id
};

// The panel as the host holds it, and what the last frame shows.
struct PanelState {
  std::string module;
  bool running = false;
  bool night = false;
  std::vector<std::string> failures;  // by name
  std::map<uint32_t, double> vars;    // set, or looked up (0 until set)
  // Our gauge's: the selector's icon shown (-1 none), the lamp shown;
  // unset for any other gauge, which has no selector or lamp.
  std::optional<int> icon;
  std::optional<bool> lamp;
  // Where the lamp is while it is shown: in background pixels, from its
  // element's record and bitmap, and where the picture shows it.
  std::optional<PixelBox> lamp_at;
  PixelBox lamp_drawn;
  // Every gauge's: each element of the chain as the last frame shows it.
  struct Element {
    uint32_t bitmap = 0;
    std::string kind;         // "static image", "icon", "type N"
    bool drawn = false;       // not hidden, nor failed out
    std::optional<int> icon;  // an icon's icon shown (-1 none)
    bool operator==(const Element&) const = default;
  };
  std::vector<Element> elements;
  bool operator==(const PanelState&) const = default;
};

// A click region: a child box of the mouse list, and what a left click on
// it does.
struct Region {
  size_t index = 0;                         // the box's place in the mouse list
  int x = 0, y = 0, width = 0, height = 0;  // in background pixels
  PixelBox drawn;                           // where the picture shows it
  bool hand = false;
  std::string does;    // "left click: the host sends event 0x10174"
  uint32_t event = 0;  // the event a left click sends; 0 for none
  bool operator==(const Region&) const = default;
};

// What a reader sees of the session at one moment.
struct Status {
  PanelState panel;
  uint64_t frame_count = 0;
  uint64_t pictures = 0;      // distinct pictures so far
  int width = 0, height = 0;  // the latest picture's; 0 before the first
  int load_count = 0;
  std::string loaded_at, fault, load_error;
  // The fault, else the load error; empty when all is well.
  const std::string& error() const { return fault.empty() ? load_error : fault; }
};

// As the API and the feeds send them.
nlohmann::json to_json(const Status& status);
nlohmann::json to_json(const std::vector<Region>& regions);
nlohmann::json vars_json(const std::map<uint32_t, double>& vars);
// What a frame shows of the lamp and the icon, as /state says it.
void put_shown(nlohmann::json& out, const std::optional<int>& icon,
               const std::optional<bool>& lamp);

// Where a page's feed stands: what it has been sent.
struct FeedMark {
  uint64_t status = 0;
  uint64_t picture = 0;
  uint64_t trace = 0;
  uint64_t regions = 0;
  uint64_t frame_count = 0;
};

class LiveState {
 public:
  // The module thread's side. Text comes in as the host has it, in the
  // system's code page, and is kept and sent as UTF-8; but the scenario,
  // kept as the recorder wrote it.
  // The panel; with `fault` and `load_error`, those too, at the same
  // moment.
  void set_panel(PanelState panel, const std::string* fault = nullptr,
                 const std::string* load_error = nullptr);
  void set_frame(const Frame& canvas, uint64_t frame_count);
  void set_frame_count(uint64_t frame_count);  // frames run, the picture as it was
  void clear_frame();
  void loaded(const std::string& at);                  // a load that worked
  void set_fault(const std::string& fault);            // "" clears it
  void set_load_error(const std::string& load_error);  // "" clears it
  // The click regions, and what the page says of the gauge (Session::facts_of).
  void set_regions(std::vector<Region> regions, nlohmann::json facts);
  void set_scenario(std::string text);  // as the recorder writes it
  void add(LineKind kind, std::string text, std::string tone = "");
  void add_calls(std::vector<TraceLine> lines);  // seq and frame filled in here
  // Tells the feeds that something changed.
  void changed();

  // Readers.
  Status status() const;
  std::string fault() const;
  nlohmann::json trace_since(uint64_t since) const;
  std::vector<Region> regions() const;
  nlohmann::json facts() const;
  std::string scenario() const;
  // The latest picture as a PNG at `scale`; empty before the first frame.
  // Encoded once per picture and scale, however many ask.
  std::vector<uint8_t> frame_png(int scale) const;

  // The live feeds. `listen` is called, on the module thread, after each
  // change; it must only schedule the feed's work.
  int listen(std::function<void()> wake);
  void stop_listening(int id);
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
  Status status_locked() const;
  nlohmann::json lines_json(size_t first) const;
  static nlohmann::json line_json(const TraceLine& l);

  mutable Lock mutex_;
  PanelState panel_;
  std::string fault_, load_error_, loaded_at_;
  int load_count_ = 0;
  uint64_t status_version_ = 1;
  uint64_t frame_count_ = 0;
  Frame frame_;
  uint64_t picture_ = 0;  // counts distinct pictures
  mutable std::shared_ptr<const std::string> picture_message_;
  mutable uint64_t picture_message_of_ = 0;
  std::deque<TraceLine> trace_;
  std::deque<TraceLine> notable_;  // the latest lines that are not calls, kept longer
  uint64_t trace_seq_ = 0;
  std::vector<Region> regions_;
  nlohmann::json facts_ = nlohmann::json::object();
  uint64_t regions_version_ = 1;
  std::string scenario_;

  mutable Lock png_mutex_;
  mutable std::tuple<uint64_t, int> png_key_{0, 0};  // picture, scale
  mutable std::vector<uint8_t> png_;

  Lock listeners_mutex_;
  std::map<int, std::function<void()>> listeners_;
  int next_listener_ = 0;
};

}  // namespace panelhost::viewer

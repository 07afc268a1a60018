// What a served session shows, as the module thread last published it: the
// panel's state and the session's status, the latest picture, the trace and
// the click regions. Readers (the HTTP handlers, the pages' live feeds) read
// it without waiting for the module; each change is told to the feeds.
// What it says in JSON is in live_json.h; what a page's feed is sent of it,
// in feed_messages.h; its pictures as PNGs, in png_cache.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/drawn_size.h"
#include "png_cache.h"
#include "support/frame.h"
#include "support/sync.h"

namespace panelhost::viewer {

// One line of the trace: a boundary call (`call`), a sound played, a key
// event sent, a fault of the module, or a notice of the session (a build
// loaded, a build refused). `frame` is the frame count when it happened.
enum class LineKind { CALL, SOUND, EVENT, FAULT, NOTICE };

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
  // Tells the feeds, urgent or not, of a change they compose from elsewhere
  // (serve --panel's feed, of its gauges' states).
  void tell(bool urgent);

  // Readers.
  Status status() const;
  // Where the state stands: each count moves when what it counts changes.
  struct Versions {
    uint64_t status = 0, regions = 0, picture = 0, frame_count = 0;
    int load_count = 0;
  };
  Versions versions() const;
  std::string fault() const;
  nlohmann::json trace_since(uint64_t since) const;
  std::vector<Region> regions() const;
  nlohmann::json facts() const;
  std::string scenario() const;
  // The latest picture as a PNG at `scale`; empty before the first frame.
  // Encoded once per picture and scale, however many ask.
  std::vector<uint8_t> frame_png(int scale) const;

  // The live feeds. `listen` is called, on the module thread, after each
  // change; it must only schedule the feed's work. `urgent` says whether
  // anything but call lines and the frame counter changed since the last
  // call. What a feed is sent, FeedMessages composes (feed_messages.h).
  int listen(std::function<void(bool urgent)> wake);
  int listen(std::function<void()> wake);
  void stop_listening(int id);

  // The most trace lines one answer or update holds.
  static constexpr size_t LINES_ANSWERED = 600;

 private:
  friend class FeedMessages;
  Status status_locked() const;
  nlohmann::json lines_json(size_t first) const;

  mutable Lock mutex_;
  PanelState panel_;
  std::string fault_, load_error_, loaded_at_;
  int load_count_ = 0;
  uint64_t status_version_ = 1;
  uint64_t frame_count_ = 0;
  Frame frame_;
  uint64_t picture_ = 0;  // counts distinct pictures
  // The latest picture as the feeds send it, made once for them all.
  mutable std::shared_ptr<const std::string> picture_message_;
  mutable uint64_t picture_message_of_ = 0;
  std::deque<TraceLine> trace_;
  std::deque<TraceLine> notable_;  // the latest lines that are not calls, kept longer
  uint64_t trace_seq_ = 0;
  std::vector<Region> regions_;
  nlohmann::json facts_ = nlohmann::json::object();
  uint64_t regions_version_ = 1;
  std::string scenario_;

  mutable PngCache png_;

  // What the feeds were last told of: the status, regions and picture
  // versions and the latest line that is not a call.
  std::tuple<uint64_t, uint64_t, uint64_t, uint64_t> told_{0, 0, 0, 0};

  Lock listeners_mutex_;
  std::map<int, std::function<void(bool)>> listeners_;
  int next_listener_ = 0;
};

}  // namespace panelhost::viewer

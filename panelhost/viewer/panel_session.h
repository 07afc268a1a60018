// serve --panel's model: one window of an aircraft's panel, live. The
// window is laid out as `panel` lays it out (panel_drawing.h); each gauge
// line whose module and gauge are found runs in a Session of its own (its
// watchdog, its file watch), so a gauge that faults or hangs stops only
// itself. A line that cannot be drawn is an outline with its reason.
//
// The gauges' calls all run on one module thread of the window's, whose
// repeated job is the window's frames: one wake a frame for the window
// rather than one per gauge. A crash is caught on the call it happens in;
// a gauge whose call hangs keeps the thread the watchdog left stuck in it,
// and the others move on to a fresh one (shared_thread.h). With no watchdog
// (a limit of 0) nothing could cut a hang: each gauge then has a module
// thread of its own.
//
// One simulator state for the window: a variable one gauge sets (itself,
// or by an event the host's rules apply) is told to every other gauge that
// reads it, and a variable, failure or the lighting set from the page to
// every gauge. A changed panel.cfg lays the window out again.
//
// Gauges are moved and resized on the page; the file changes only on a
// save (install/move.h), and only the panel.cfg the server was started
// with, and only its gauge lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed_messages.h"
#include "panel_drawing.h"
#include "session.h"

namespace panelhost::viewer {

struct PanelSessionOptions {
  PanelSource source;
  std::optional<int> window;  // the first window of the file when not given
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;
  int frames_per_second = 18;
  int poll_ms = 300;  // how often panel.cfg (and each module) is looked at
  std::function<void(const BoundaryCall&)> on_call;
};

class PanelSession {
 public:
  explicit PanelSession(PanelSessionOptions options);
  ~PanelSession();
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  // Reads the panel file and starts the window's gauges; throws
  // CommandError when the file or the window cannot be read.
  void start();
  void stop_waiting();

  // The window, its gauges and the shared variables, as the page shows them.
  nlohmann::json state() const;
  // The window as `panel` draws it, with what each gauge shows now.
  std::vector<uint8_t> picture_png() const;
  // The window's background alone, at its design size.
  std::vector<uint8_t> background_png() const;
  // A gauge's latest picture at its size; empty for none (no such gauge,
  // or none drawn yet).
  std::vector<uint8_t> gauge_png(size_t gauge) const;

  // A click at (x, y) of the window's pixels: to the gauge on top there,
  // at that point of its picture.
  Reply click(int x, int y, PanelHost::MouseButton button);
  Reply set_vars(const std::vector<std::pair<uint32_t, double>>& vars);
  Reply set_night(bool on);
  Reply set_failure(uint32_t key, bool active);
  Reply restart(size_t gauge);
  // Gauge lines given new numbers: the diff (dry run), or written.
  Reply move(const nlohmann::json& body);
  // The panel file laid out again, as it is now; unless `always`, only
  // when its bytes are not those laid out.
  Reply reload(bool always = true);

  // The pages' live feeds: each woken by feed(), and sent by its source the
  // window's state when it changes (the frame counts alone at most as often
  // as the server sends call lines), and each gauge's picture when its
  // pixels change.
  LiveState& feed() { return feed_; }
  std::unique_ptr<FeedSource> feed_source() const;
  const std::string& panel_cfg() const { return options_.source.panel_cfg; }

 private:
  friend class PanelFeed;
  struct Gauge {
    PlacedGauge placed;
    // Null for a line outlined. A layout laid out again shares the
    // sessions of the gauges drawn as before with the one it replaces,
    // which readers may still hold.
    std::shared_ptr<Session> session;
    // The variables as this gauge last had them, after the shared state
    // was told it: what differs since, it changed itself.
    std::map<uint32_t, double> told;
    uint64_t frames = 0;  // its frame count when last shared
  };
  struct Layout {
    DrawnWindow window;
    std::vector<std::shared_ptr<Gauge>> gauges;
    std::string fingerprint;  // of the bytes laid out
    std::vector<std::string> warnings;
    uint64_t version = 0;
  };

  std::shared_ptr<Layout> layout() const;
  nlohmann::json state(const Layout& layout) const;
  std::shared_ptr<Layout> lay_out(uint64_t version) const;
  void start_gauges(Layout& layout);
  // The shared variables told to every gauge that reads them, the calls
  // made holding no lock; unless `wait`, nothing while another holds them
  // (the window's thread never waits for a thread that may be waiting for
  // it).
  void share(bool wait);
  void shared_changed();  // a gauge's variables changed: shared soon
  void round();           // on the window's thread: a frame of every gauge
  // A gauge's change, told to the pages' feeds: at once, or, during a
  // round, with the others' at its end (one wake of a feed a round).
  void changed(bool urgent);
  void loop();

  PanelSessionOptions options_;
  LiveState feed_;  // wakes the pages' feeds: told of every gauge's changes

  mutable std::mutex layout_mutex_;
  std::shared_ptr<Layout> layout_;
  std::mutex reload_mutex_;  // one reload at a time

  std::mutex shared_mutex_;
  std::map<uint32_t, double> shared_;  // the window's variables
  bool night_ = false;
  std::map<uint32_t, bool> failures_;

  // The window's module thread, its repeated job round(); null with no
  // watchdog.
  std::shared_ptr<SharedThread> frames_;
  // round()'s: when it next looks at the module files, and what the
  // gauges changed during it.
  std::chrono::steady_clock::time_point next_look_{};
  bool round_changed_ = false, round_urgent_ = false;

  // Watches panel.cfg, and the window's thread: a stuck one is replaced,
  // and a stuck gauge's module file looked at. Without the window's
  // thread, also the frame clock and the sharing.
  std::thread looper_;
  std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  bool closing_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace panelhost::viewer

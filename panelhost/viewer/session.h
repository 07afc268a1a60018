// The viewer's model: one gauge module, started and run at 18 frames a
// second on a module thread of its own, with what it shows published for
// the HTTP handlers and the pages' live feeds (live_state.h).
//
// The panel's state (variables, lighting, failures) belongs to the host;
// the session asks it and tells it, and keeps no copy. When the module is
// loaded afresh (a new build, a restart) the host that had the state tells
// it to the host that takes over.
//
// A fault of the module (a crash, an illegal call, an unbalanced stack, a
// call that never returns) stops the frames and is reported in the state;
// restart() starts the module afresh on a new module thread. When the
// module file changes on disk (file_watch.h) it is loaded again; a new file
// that fails to load or start leaves its error in the state and the last
// good one running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/drawn_size.h"
#include "core/panel_host.h"
#include "file_watch.h"
#include "live_state.h"
#include "module_thread.h"
#include "script/scenario_writer.h"
#include "script/trace_names.h"
#include "sync.h"

namespace panelhost::viewer {

struct SessionOptions {
  std::string module_path;
  std::string gauge;                         // the gauge of the module served; the first when empty
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;  // the watchdog's bound on one module call
  int frames_per_second = 18;
  // False: the frames come from the caller's clock (tick()), as serve
  // --panel runs every gauge of a window on one.
  bool own_clock = true;
  int poll_ms = 300;  // how often the module file is looked at
  // The size the pictures are drawn at; clicks are in their pixels.
  DrawnSize drawn;
  std::function<void(const BoundaryCall&)> on_call;
};

// An answer to an API call: an HTTP status and a JSON body.
struct Reply {
  int status = 200;
  nlohmann::json body;
};

Reply error_reply(int status, const std::string& message);

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the module thread and the module on it; returns once the first
  // load has been tried (a failure is in the state, not thrown).
  void start();

  // Actions, run on the module thread.
  Reply click(int x, int y, PanelHost::MouseButton button);
  Reply set_vars(const std::vector<std::pair<uint32_t, double>>& vars);
  Reply set_night(bool on);
  Reply set_failure(uint32_t key, bool active);
  Reply restart();
  // One frame, on the caller's clock: run on the module thread, unless the
  // one asked for before has not run yet.
  void tick();
  // A clean start: no variables, day, no failures, the module loaded afresh.
  Reply reset();
  // The server stops: an action waiting for the module thread is answered
  // at once, and so is any that comes after.
  void stop_waiting();

  // Reads, from what the module thread last published.
  Status status() const { return live_.status(); }
  nlohmann::json trace_since(uint64_t since) const { return live_.trace_since(since); }
  std::vector<Region> regions() const { return live_.regions(); }
  std::string scenario() const;
  std::vector<uint8_t> frame_png(int scale) const { return live_.frame_png(scale); }
  const LiveState& live() const { return live_; }
  LiveState& live() { return live_; }

  // What the page says of the gauge: what it is, what its variables,
  // events, regions and failures mean. Our gauge in its own words; any
  // other from its own records and the host's table; a file that is no
  // module, why.
  static nlohmann::json facts_of(const PanelHost& host);
  static nlohmann::json facts_of_no_module(const std::string& error);

 private:
  // One module thread and the host it runs.
  struct Worker {
    std::shared_ptr<ModuleThread> thread;
    std::unique_ptr<PanelHost> host;  // the panel's state; loaded while a module runs
    std::shared_ptr<PrivateCopy> copy;
    // The module file as this thread last took it: once the thread is
    // stuck, a file with another signature is a new build.
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> tick_due{false};  // a frame of tick() waits to run
    // A host left behind is never destroyed: its thread may still be inside
    // the module, on the host's own records.
    ~Worker() {
      if (thread && thread->abandoned()) (void)host.release();
    }
  };

  std::shared_ptr<Worker> new_worker(std::unique_ptr<PanelHost> state);
  std::shared_ptr<Worker> worker() const;
  // The panel's state, told by the host that had it to the one taking over.
  static void tell(const PanelHost& from, PanelHost& to);
  static std::vector<std::string> failure_names(const PanelHost& host);
  std::chrono::milliseconds call_wait() const;
  Reply on_module(std::function<Reply()> work) const;
  Reply refused() const;
  Reply start_over(bool clean);
  void watch_hung();

  // The module thread's own.
  void load_first();
  bool bring_up(const std::shared_ptr<PrivateCopy>& copy, std::string& error);
  void take_down();
  void poll_file();
  void reload();
  void began();
  Reply acted(nlohmann::json body);
  void run_frame();
  void drain();
  HostView view() const;
  void module_fault(const std::string& message);
  // With `fault` and `load_error`, those too, at the same moment.
  void publish(const std::string* fault = nullptr, const std::string* load_error = nullptr);
  HostOptions host_options(Worker* w, const std::shared_ptr<PrivateCopy>& copy);
  PanelHost& host() const { return *current_->host; }
  std::vector<Region> regions_of(const PanelHost& host) const;
  // The picture as served: the canvas drawn at the session's size, drawn
  // afresh only when the canvas changed.
  void show_frame();

  SessionOptions options_;
  FileWatch watch_;
  LiveState live_;

  std::thread watcher_;  // looks at the file while the module thread is stuck
  Lock watcher_mutex_;
  Signal watcher_wake_;
  bool closing_ = false;
  std::atomic<bool> stopping_{false};  // stop_waiting() was called

  // The current module thread; replaced on restart. Workers whose thread
  // hung are kept, as the thread is still inside them.
  std::mutex restart_mutex_;  // one restart at a time
  mutable Lock worker_mutex_;
  std::shared_ptr<Worker> worker_;
  std::vector<std::shared_ptr<Worker>> abandoned_;

  // The module thread's (only the current one touches them).
  Worker* current_ = nullptr;
  bool running_ = false;  // frames run
  std::shared_ptr<PrivateCopy> last_good_;
  std::set<uint32_t> seen_ids_;  // looked up, bound, or set by hand
  uint64_t frame_count_ = 0;
  Frame shown_canvas_;  // the canvas the served picture was drawn from
  // The current host's calls and events moved into the trace so far.
  Log<BoundaryCall>::Mark trace_mark_ = 0;
  Log<PanelHost::SentEvent>::Mark events_mark_ = 0;
  TraceNames trace_names_;  // the current host's
  Recorder recorder_;
  std::chrono::steady_clock::time_point scenario_kept_{};  // when live_ last had the recording
};

}  // namespace panelhost::viewer

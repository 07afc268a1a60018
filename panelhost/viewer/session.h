// The viewer's model: one gauge module, started and run at 18 frames a
// second on a module thread of its own (or on one it shares with the other
// gauges of a panel window: shared_thread.h), with what it shows published
// for the HTTP handlers and the pages' live feeds (live_state.h).
//
// The panel's state (variables, lighting, failures) belongs to the host;
// the session asks it and tells it, and keeps no copy. When the module is
// loaded afresh (a new build, a restart) the host that had the state tells
// it to the host that takes over.
//
// A fault of the module (a crash, an illegal call, an unbalanced stack, a
// call that never returns) stops the frames and is reported in the state;
// restart() starts the module afresh on a new module thread (a shared one's
// fresh thread). When the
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
#include "shared_thread.h"
#include "support/sync.h"

namespace panelhost::viewer {

struct SessionOptions {
  std::string module_path;
  std::string gauge;                         // the gauge of the module served; the first when empty
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;  // the watchdog's bound on one module call
  int frames_per_second = 18;
  // False: the frames come from the caller's clock (tick()), as serve
  // --panel runs every gauge of a window on one.
  bool own_clock = true;
  // The module thread shared with other sessions, whose repeated jobs are
  // the caller's clock (own_clock false): the looks at the module file come
  // with its frames (tick()), and, while this module is stuck, from the
  // caller too (look_while_stuck()). A thread of its own when null.
  std::shared_ptr<SharedThread> share;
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

// A session on a shared thread is owned by a shared_ptr: the work it hands
// the thread keeps it alive until it has run.
class Session : public std::enable_shared_from_this<Session> {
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
  // one asked for before has not run yet; on the module thread itself, run
  // there and then. With `look`, then a look at the module file (a shared
  // thread's session).
  void tick(bool look = false);
  // A shared thread's session: one look at the module file while this
  // module is stuck, which a new build that has stood still since the look
  // before restarts on a fresh thread (a session of its own has its own
  // watcher for this).
  void look_while_stuck();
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
    // The thread it runs on: its own, or a shared one, which it leaves for
    // the share's fresh one when it is stuck in another session's module.
    std::shared_ptr<ModuleThread> thread() const {
      std::lock_guard<Lock> lock(lock_);
      return thread_;
    }
    void set_thread(std::shared_ptr<ModuleThread> t) {
      std::lock_guard<Lock> lock(lock_);
      thread_ = std::move(t);
    }
    // On to `to`, unless it has left `from` already; the thread it is on.
    std::shared_ptr<ModuleThread> move_on(const std::shared_ptr<ModuleThread>& from,
                                          std::shared_ptr<ModuleThread> to) {
      std::lock_guard<Lock> lock(lock_);
      if (thread_ == from) {
        thread_ = std::move(to);
        tick_due = false;  // the frame asked of the stuck thread never runs
      }
      return thread_;
    }
    std::unique_ptr<PanelHost> host;  // the panel's state; loaded while a module runs
    std::shared_ptr<PrivateCopy> copy;
    // The module file as this thread last took it: once the thread is
    // stuck, a file with another signature is a new build.
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> tick_due{false};  // a frame of tick() waits to run
    // The watchdog suspended its thread inside a call of this host's.
    std::atomic<bool> stuck{false};
    // Its module taken down, or left behind: the work still handed to its
    // thread for it runs nothing.
    std::atomic<bool> retired{false};
    // A host left behind is never destroyed: its thread may still be inside
    // the module, on the host's own records.
    std::atomic<bool> left{false};
    ~Worker() {
      if (left || stuck || (thread_ && thread_->abandoned())) (void)host.release();
    }

   private:
    mutable Lock lock_;
    std::shared_ptr<ModuleThread> thread_;
  };

  std::shared_ptr<Worker> new_worker(std::unique_ptr<PanelHost> state);
  std::shared_ptr<Worker> worker() const;
  // The thread the worker runs on; on a shared thread stuck inside another
  // session's module, the share's fresh one, which it has moved on to.
  std::shared_ptr<ModuleThread> thread_of(Worker& w) const;
  // `work` for the worker, to hand its thread: see run_for. Holds the
  // worker, and a shared thread's session, until it has run.
  std::function<void()> for_worker(std::shared_ptr<Worker> w, std::function<void()> work) const;
  // On the worker's thread: nothing once the worker is retired; else `work`,
  // with the worker the current one and the services on the thread serving
  // its host.
  void run_for(Worker& w, const std::function<void()>& work);
  // `work` run there and then on the worker's thread, else handed to it and
  // waited for at most `wait`; on a shared thread stuck inside another
  // session's module, again on the fresh one. Without an answer, why not.
  std::optional<Reply> run_on(const std::shared_ptr<Worker>& w, std::function<Reply()> work,
                              std::chrono::milliseconds wait, std::string& why) const;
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
  static void take_down(PanelHost& host, bool running);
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
  // The module file's look while stuck: the stuck worker it is about, and
  // the new signature seen at the look before.
  Worker* stuck_seen_ = nullptr;
  uint64_t stuck_candidate_ = 0;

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

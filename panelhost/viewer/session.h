// The viewer's model: one gauge module, started and run at 18 frames a
// second on a thread of its own (the module thread), with what it shows
// kept for the HTTP handlers to read.
//
// Every call into the module runs on the module thread. Other threads post
// work to it and wait, within a bound, for the answer; what they only read
// (the state, the latest frame, the trace) comes from a copy the module
// thread publishes after each piece of work, so reading never waits for
// the module.
//
// A fault of the module (a crash, an illegal call, an unbalanced stack, a
// call that never returns) stops the frames and is reported in the state;
// restart() starts the module afresh on a new module thread. When the
// module file changes on disk, it is loaded again, keeping the variables,
// lighting and failures; a new file that fails to load or start leaves its
// error in the state and the last good one running. Each load is from a
// private copy of the file, so the build can overwrite the file meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/frame.h"
#include "core/host.h"
#include "recorder.h"

namespace panelhost::viewer {

struct SessionOptions {
  std::string module_path;
  uint32_t timeout_ms = 2000;  // the watchdog's bound on one module call
  int frames_per_second = 18;
  int poll_ms = 300;  // how often the module file is looked at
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

  // Reads, from what the module thread last published.
  nlohmann::json state() const;
  nlohmann::json trace_since(uint64_t since) const;
  nlohmann::json regions() const;
  std::string scenario() const;
  // The latest frame as a PNG at `scale`; empty before the first frame.
  // Encoded once per frame and scale, however many pages ask.
  std::vector<uint8_t> frame_png(int scale) const;

 private:
  struct Worker;
  struct TraceEntry {
    uint64_t seq;
    std::string kind;  // call, sound, event
    std::string text;
  };

  // Module thread.
  void run_worker(const std::shared_ptr<Worker>& w);
  std::shared_ptr<Worker> new_worker();
  Reply on_module(const std::function<Reply()>& work, std::shared_ptr<Worker> w = nullptr) const;
  void load_first();
  bool bring_up(const std::string& copy, std::string& error);
  std::string user_path(std::string message, const std::string& copy) const;
  void take_down();
  void poll_file();
  void reload();
  void loaded(const std::string& copy);
  Reply refused() const;
  Reply acted(nlohmann::json body);
  void run_frame();
  void drain();
  HostView view() const;
  void module_fault(const std::string& message);
  void publish();
  std::string private_copy(std::string& error);
  void remove_copy(const std::string& copy);
  uint32_t wait_ms() const;
  HostOptions host_options(Worker* w, const std::string& copy);
  nlohmann::json regions_of(const PanelHost& host) const;

  SessionOptions options_;

  // Watches the file while the module thread is stuck.
  void watch_hung();
  std::thread watcher_;
  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  bool closing_ = false;

  // The current module thread; replaced on restart. Workers whose thread
  // hung are kept, never destroyed, as the thread is still inside them.
  std::mutex restart_mutex_;  // one restart at a time
  mutable std::mutex worker_mutex_;
  std::shared_ptr<Worker> worker_;
  std::vector<std::shared_ptr<Worker>> abandoned_;

  // State of the module thread (only the current one touches it).
  Worker* current_ = nullptr;
  PanelHost* host_ = nullptr;
  Log<BoundaryCall>::Mark trace_mark_ = 0;  // the host's calls and events drained so far
  Log<PanelHost::SentEvent>::Mark events_mark_ = 0;
  std::map<uint32_t, double> vars_;
  std::set<uint32_t> failures_;
  bool night_ = false;
  std::set<uint32_t> seen_ids_;  // looked up, bound, or set by hand
  bool running_ = false;         // frames run
  std::string last_good_copy_;   // the private copy loaded now, or last loaded well
  uint64_t signature_ = 0;       // size and mtime of the module file as last loaded
  uint64_t candidate_ = 0;       // a changed signature, seen once
  int copy_counter_ = 0;
  Recorder recorder_;

  // Published for readers.
  mutable std::mutex published_mutex_;
  Frame frame_;
  uint64_t frame_count_ = 0;
  nlohmann::json state_;
  nlohmann::json regions_ = nlohmann::json::array();
  std::string scenario_;
  std::string fault_;       // the module's fault: frames stopped
  std::string load_error_;  // the last load that failed
  int load_count_ = 0;
  std::string loaded_at_;
  std::deque<TraceEntry> trace_;
  mutable std::mutex png_mutex_;
  mutable std::tuple<int, uint64_t, int> png_key_{-1, 0, 0};  // load, frame, scale
  mutable std::vector<uint8_t> png_;
  uint64_t trace_seq_ = 0;
};

}  // namespace panelhost::viewer

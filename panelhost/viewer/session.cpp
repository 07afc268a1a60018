// The session's threads: the module threads it starts, replaces and
// leaves behind, the watch over a stuck one, and the waits on them.
#include "session.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "core/services.h"
#include "live_json.h"
#include "support/host_error.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {
// How long a thread is given, beyond the bound on the call it is in, to
// come back from it.
constexpr uint32_t COME_BACK_MS = 2000;

// For the length of a piece of work, the services on this thread serve the
// host it is for (none while that has no module loaded, so that it can load
// one): a shared thread runs several hosts' modules in turn.
class Serving {
 public:
  explicit Serving(PanelHost* host) : outer_(served_host()) {
    serve(host && host->loaded() ? host : nullptr);
  }
  ~Serving() { serve(outer_); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  PanelHost* outer_;
};

}  // namespace

Reply error_reply(int status, const std::string& message) {
  std::string one_line = message;
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return {status, json{{"error", one_line}}};
}

void Session::tell(const PanelHost& from, PanelHost& to) {
  for (const auto& [id, value] : from.vars()) to.set_var(id, value);
  to.set_night(from.night());
  for (uint32_t key : from.failures()) to.set_failure(key, true);
}

Session::Session(SessionOptions options)
    : options_(std::move(options)), watch_(options_.module_path) {}

Session::~Session() {
  {
    std::lock_guard<Lock> lock(watcher_mutex_);
    closing_ = true;
  }
  watcher_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::shared_ptr<Worker> w = worker();
  if (!w) return;
  if (options_.share) {
    // The thread goes on with the other sessions': only this module is
    // taken down on it, by work that holds what it needs, as this session is
    // gone by then. No work of this session is waiting there (it would hold
    // the session), and one stuck inside this module is left behind.
    std::shared_ptr<ModuleThread> t = thread_of(*w);
    if (w->stuck || w->retired || t->hung) return;
    auto down = [w, running = running_] {
      Serving serving(w->host.get());
      if (w->host) take_down(*w->host, running);
      w->retired = true;
      w->copy.reset();
    };
    if (t->on_thread()) {
      down();
    } else {
      t->post(down);
    }
    return;
  }
  // The call in hand, if any, gets the watchdog's bound, at most its
  // default, and some more to come back; then the thread is left behind, so
  // that a server told to stop ends soon whatever the module does.
  const uint32_t bound = options_.timeout_ms ? options_.timeout_ms : DEFAULT_TIMEOUT_MS;
  const auto wait =
      std::chrono::milliseconds(std::min<uint32_t>(bound, DEFAULT_TIMEOUT_MS) + COME_BACK_MS);
  std::shared_ptr<ModuleThread> t = w->thread();
  if (!t->hung) {
    t->post(for_worker(w, [this] {
      take_down();
      last_good_.reset();
      current_->copy.reset();
    }));
  }
  // Still inside the module, it can only be left behind: the process is
  // ending.
  if (t->hung || !t->stop(wait)) t->abandon();
}

void Session::stop_waiting() {
  stopping_ = true;
  if (std::shared_ptr<Worker> w = worker()) w->thread()->released = true;
}

std::shared_ptr<Session::Worker> Session::worker() const {
  std::lock_guard<Lock> lock(worker_mutex_);
  return worker_;
}

std::shared_ptr<Session::Worker> Session::new_worker(std::unique_ptr<PanelHost> state) {
  auto w = std::make_shared<Worker>();
  w->host = state ? std::move(state) : std::make_unique<PanelHost>();
  if (options_.share) {
    // Its jobs come from the caller's clock.
    w->set_thread(options_.share->current());
    return w;
  }
  // On the caller's clock the frames are tick()'s: this one never comes.
  const auto period =
      options_.own_clock
          ? std::chrono::microseconds(1000000 / std::max(1, options_.frames_per_second))
          : std::chrono::microseconds(std::chrono::hours(24));
  const auto poll = std::chrono::milliseconds(std::max(10, options_.poll_ms));
  Worker* raw = w.get();
  // The repeated jobs are the worker's only while it is not retired: a
  // thread starts, and one ends, while another is current.
  w->set_thread(
      ModuleThread::start({{period, [this, raw] { run_for(*raw, [this] { run_frame(); }); }},
                           {std::chrono::duration_cast<std::chrono::microseconds>(poll),
                            [this, raw] { run_for(*raw, [this] { poll_file(); }); }}}));
  return w;
}

std::function<void()> Session::for_worker(std::shared_ptr<Worker> w,
                                          std::function<void()> work) const {
  // The module thread's state is the thread's to change, whichever method
  // hands it the work. A thread of its own runs all it was handed before
  // the session ends.
  Session* self = const_cast<Session*>(this);
  std::shared_ptr<const Session> keep = options_.share ? weak_from_this().lock() : nullptr;
  return [self, w = std::move(w), work = std::move(work), keep = std::move(keep)] {
    self->run_for(*w, work);
  };
}

void Session::run_for(Worker& w, const std::function<void()>& work) {
  if (w.retired) return;
  current_ = &w;
  Serving serving(w.host.get());
  work();
}

std::shared_ptr<ModuleThread> Session::thread_of(Worker& w) const {
  std::shared_ptr<ModuleThread> t = w.thread();
  if (!options_.share || !t->hung || w.stuck) return t;
  return w.move_on(t, options_.share->current());
}

std::optional<Reply> Session::run_on(const std::shared_ptr<Worker>& w, std::function<Reply()> work,
                                     std::chrono::milliseconds wait, std::string& why) const {
  for (;;) {
    std::shared_ptr<ModuleThread> t = thread_of(*w);
    if (t->hung) {
      why = "hung";
      return std::nullopt;
    }
    auto answer = std::make_shared<Reply>(error_reply(503, "the module was restarted meanwhile"));
    std::function<void()> task = for_worker(w, [answer, work] { *answer = work(); });
    if (t->on_thread()) {
      task();
      return *answer;
    }
    std::optional<Reply> r = t->call<Reply>(
        [task, answer] {
          task();
          return *answer;
        },
        wait, why);
    // Stuck in another session's module before it came to this work: the
    // work has not run, and runs on the thread the worker moves on to.
    if (!r && t->hung && !w->stuck && options_.share) continue;
    return r;
  }
}

void Session::tick(bool look) {
  std::shared_ptr<Worker> w = worker();
  if (!w) return;
  std::shared_ptr<ModuleThread> t = thread_of(*w);
  if (t->hung) return;
  std::function<void()> frame = for_worker(w, [this, look] {
    run_frame();
    if (look) poll_file();
  });
  if (t->on_thread()) return frame();
  if (w->tick_due.exchange(true)) return;
  t->post([raw = w.get(), frame] {
    raw->tick_due = false;
    frame();
  });
}

void Session::start() {
  if (!options_.share) watcher_ = std::thread([this] { watch_hung(); });
  start_over(false);
}

// The module thread watches the file while it runs; once it is stuck in a
// module, this thread does, and a new build restarts the module on a new
// module thread.
void Session::watch_hung() {
  std::unique_lock<Lock> lock(watcher_mutex_);
  while (!closing_) {
    watcher_wake_.wait_until(
        lock, Signal::Clock::now() + std::chrono::milliseconds(std::max(10, options_.poll_ms)),
        [this] { return closing_; });
    if (closing_) break;
    lock.unlock();
    look_while_stuck();
    lock.lock();
  }
}

void Session::look_while_stuck() {
  std::shared_ptr<Worker> w = worker();
  if (!w || !w->stuck) return;
  uint64_t now = FileWatch::signature(options_.module_path);
  if (w.get() != stuck_seen_) {
    stuck_seen_ = w.get();
    stuck_candidate_ = 0;
  }
  if (now == 0 || now == w->taken) return;
  if (now != stuck_candidate_) {  // still being written, perhaps
    stuck_candidate_ = now;
    return;
  }
  restart();
}

// How long a caller waits for the module thread: a call stuck in the
// module is named by the watchdog within twice the clock's bound on it (a
// spin on a machine busy enough takes that long to run its limit), which
// ends the wait; and then some.
std::chrono::milliseconds Session::call_wait() const {
  uint32_t limit = options_.timeout_ms;
  return std::chrono::milliseconds((limit ? 2 * uint64_t(CallWatch::wall_bound_ms(limit)) : 10000) +
                                   COME_BACK_MS);
}

Reply Session::on_module(std::function<Reply()> work) const {
  std::shared_ptr<Worker> w = worker();
  if (!w) return error_reply(503, "the module is not started");
  if (thread_of(*w)->hung) return refused();
  if (stopping_) return error_reply(503, "the server is stopping");
  std::string why;
  const auto wait = call_wait();
  std::optional<Reply> r;
  try {
    r = run_on(w, std::move(work), wait, why);
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
  if (r) return *r;
  if (thread_of(*w)->hung) return refused();
  return error_reply(503, why);
}

Reply Session::refused() const {
  std::string fault = live_.fault();
  return error_reply(
      409, "the module is not running: " + (fault.empty() ? std::string("it faulted") : fault) +
               " (POST /restart starts it again)");
}

HostOptions Session::host_options(Worker* w, const std::shared_ptr<PrivateCopy>& copy) {
  HostOptions o;
  o.gauge = options_.gauge;
  o.on_call = options_.on_call;
  o.timeout_ms = options_.timeout_ms;
  o.on_hang_action = HostOptions::HangAction::SUSPEND_THREAD;
  o.on_hang = [this, w, copy, shared = bool(options_.share),
               session = weak_from_this()](const Fault& hang) {
    // The watchdog's thread: the module thread is suspended for good, inside
    // this host's call (marked so before the thread, for the sessions that
    // share it).
    w->stuck = true;
    std::shared_ptr<Session> alive = session.lock();
    w->thread()->hung = true;
    // A shared thread's session may be gone, its module's take-down stuck.
    if (shared && !alive) return;
    std::string message = watch_.user_path(hang.message(), copy.get());
    if (hang.call == Call::SYSTEM_LIBRARY_ENTRY) {
      // The library entry runs under the system's loader lock, which it now
      // holds for good: no thread can start or end in this process again,
      // the server's included. Say so and end, rather than serve nothing.
      std::string line =
          "panelhost: " + message + "; the system's loader stays locked, so serve cannot go on\n";
      std::fflush(stdout);
      DWORD written;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
      TerminateProcess(GetCurrentProcess(), 1);
    }
    live_.set_fault(message);
    live_.add(LineKind::FAULT, message, "bad");
    // The recording as it stands, read here: the module thread, which owns
    // it, is stopped inside the module for good and touches it no more.
    if (current_ == w) live_.set_scenario(recorder_.text(view()));
    live_.changed();
  };
  return o;
}

Reply Session::restart() { return start_over(false); }

Reply Session::reset() { return start_over(true); }

// A new module thread, and the module loaded afresh on it: with the state
// the host had, or (clean) none.
Reply Session::start_over(bool clean) {
  std::lock_guard<std::mutex> restarting(restart_mutex_);
  if (stopping_) return error_reply(503, "the server is stopping");
  std::shared_ptr<Worker> old = worker();
  std::unique_ptr<PanelHost> keeper;
  const auto wait = call_wait();
  bool down = false;
  if (old && options_.share) {
    // Taken down on the thread it shares, which goes on.
    std::string why;
    std::optional<Reply> r;
    if (!old->stuck) {
      r = run_on(
          old,
          [this, raw = old.get()] {
            take_down();
            raw->retired = true;
            return Reply{};
          },
          wait, why);
    }
    down = r && r->status == 200;
  } else if (old && !old->thread()->hung) {
    old->thread()->post(for_worker(old, [this, raw = old.get()] {
      take_down();
      raw->retired = true;
    }));
    old->thread()->stop(wait);
    down = old->thread()->ended();
  }
  if (down) {
    keeper = std::move(old->host);  // unloaded: it only holds the state now
  } else if (old) {
    // Its thread is stuck inside the module: leave the thread, the host and
    // the loaded copy behind, never to be unloaded. When the watchdog
    // suspended the thread, it also withdrew that host from the services,
    // so a new host can load; a thread stuck with no watchdog to stop it
    // keeps its host, and the new one's load reports that one is loaded.
    // The new host is told the state the stuck one holds.
    old->retired = true;
    old->left = true;
    // A shared thread goes on for the others: the share replaces it once
    // it is stuck.
    if (!options_.share) old->thread()->abandon();
    abandoned_.push_back(old);
    keeper = std::make_unique<PanelHost>();
    tell(*old->host, *keeper);
    current_ = nullptr;
    running_ = false;
    last_good_.reset();
  }
  if (clean) keeper.reset();
  std::shared_ptr<Worker> w = new_worker(std::move(keeper));
  {
    std::lock_guard<Lock> lock(worker_mutex_);
    worker_ = w;
  }
  Reply r = on_module([this, clean] {
    if (clean) {
      seen_ids_.clear();
      live_.add(LineKind::NOTICE,
                "Reset: no variables, day, no failures; the module loaded afresh.", "good");
    }
    load_first();
    return Reply{};
  });
  if (r.status != 200) return r;
  return {200, to_json(status())};
}

}  // namespace panelhost::viewer

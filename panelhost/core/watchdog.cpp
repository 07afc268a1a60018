#include "watchdog.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "guard.h"

namespace panelhost {

// The process's one watchdog thread and the watches it looks at. Never
// destroyed: the thread runs until the process ends, and must not find its
// registry gone while static objects are torn down at exit.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog;
    return *dog;
  }

  void add(CallWatch* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.push_back(w);
    if (!thread_) {
      // Started before the watched module is loaded, so the module's entry
      // routine never sees this thread attach.
      thread_ =
          CreateThread(nullptr, 64 * 1024, run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
  }

  void remove(CallWatch* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
  }

 private:
  static constexpr DWORD POLL_MS = 20;

  static DWORD WINAPI run(void* self) {
    SetEvent(static_cast<Watchdog*>(self)->started_);
    for (;;) {
      Sleep(POLL_MS);
      static_cast<Watchdog*>(self)->poll();
    }
  }

  void poll() {
    std::function<void(const std::string&)> fire;
    std::string message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint64_t now = GetTickCount64();
      for (CallWatch* w : watches_) {
        if (w->fired()) continue;
        uint32_t generation = w->generation_.load(std::memory_order_acquire);
        if (!(generation & 1)) continue;  // no call running
        if (generation != w->seen_generation_) {
          w->seen_generation_ = generation;
          w->seen_since_ms_ = now;
          continue;
        }
        if (now - w->seen_since_ms_ < w->timeout_ms_) continue;
        const char* routine = w->routine_.load(std::memory_order_acquire);
        message = w->module_ + ": " + (routine ? routine : "a routine") +
                  " did not return within " + std::to_string(w->timeout_ms_) + " ms";
        if (w->action_ == CallWatch::Action::EXIT_PROCESS) exit_now(message);
        suspend(w->thread_id_.load(std::memory_order_relaxed));
        w->fired_.store(true, std::memory_order_release);
        fire = w->on_fire_;
        break;
      }
    }
    // Outside the lock: the callback may well destroy hosts.
    if (fire) fire(message);
  }

  [[noreturn]] static void exit_now(const std::string& message) {
    std::string line = "panelhost: " + message + "\n";
    fflush(stdout);
    fputs(line.c_str(), stderr);
    fflush(stderr);
    // Not ExitProcess: the libraries' detach would call into the stuck
    // module again.
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) Sleep(INFINITE);
  }

  static void suspend(uint32_t thread_id) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id);
    if (thread) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
    // The suspended thread's guarded calls will never unwind.
    guard_forget_all();
  }

  std::mutex mutex_;
  std::vector<CallWatch*> watches_;
  HANDLE thread_ = nullptr;
  HANDLE started_ = nullptr;
};

CallWatch::CallWatch(uint32_t timeout_ms, Action action,
                     std::function<void(const std::string&)> on_fire)
    : timeout_ms_(timeout_ms), action_(action), on_fire_(std::move(on_fire)) {
  if (timeout_ms_) Watchdog::instance().add(this);
}

CallWatch::~CallWatch() {
  if (timeout_ms_) Watchdog::instance().remove(this);
}

void CallWatch::set_module(const std::string& path) {
  // Set while no call runs; the watchdog reads it only during one.
  module_ = path;
}

uint32_t CallWatch::current_thread_id() { return GetCurrentThreadId(); }

}  // namespace panelhost

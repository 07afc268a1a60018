// The watchdog over calls into a module. A host marks each call it makes
// into module code (a lifecycle routine, the value callback, a mouse
// routine, the library entry during load and unload) with enter and leave;
// one thread per process looks at every host's calls a few dozen times a
// second and, when the same outermost call has run longer than the host's
// limit, fires: names the innermost routine then running, and either ends
// the process or suspends the thread stuck in the module.
//
// Marking a call costs a few plain stores: only the thread making the call
// writes a watch, and the watchdog only reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace panelhost {

// Names the call into a module this thread is making, as "MODULE: ROUTINE",
// into `out` (of `size` bytes, without allocating: for a crash handler);
// empty when it makes none.
void running_call(char* out, size_t size);

class CallWatch {
 public:
  enum class Action { EXIT_PROCESS, SUSPEND_THREAD };
  // `on_fire` runs on the watchdog's thread after a SUSPEND_THREAD firing,
  // with the message "MODULE: ROUTINE did not return within N ms" and the
  // routine's name as enter() was given it.
  using OnFire = std::function<void(const std::string& message, const char* routine)>;
  CallWatch(uint32_t timeout_ms, Action action, OnFire on_fire);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // The module as the user named it, for the message. Set before the calls.
  void set_module(const std::string& path);
  // Where the module lies once loaded (0, 0 before): the stuck thread is
  // suspended while it runs there, not in a host service it called.
  void set_image(uintptr_t base, uint32_t size) {
    image_size_.store(0, std::memory_order_relaxed);
    image_base_.store(base, std::memory_order_relaxed);
    image_size_.store(size, std::memory_order_release);
  }

  // Marks the start of a call named `routine` (a string that outlives the
  // call) on this thread; returns what to hand back to leave().
  const char* enter(const char* routine) {
    const char* outer = routine_.load(std::memory_order_relaxed);
    routine_.store(routine, std::memory_order_release);
    if (depth_++ == 0) {
      thread_id_.store(current_thread_id(), std::memory_order_relaxed);
      generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    return outer;
  }
  void leave(const char* outer) {
    routine_.store(outer, std::memory_order_release);
    if (--depth_ == 0)
      generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  // Marks the start of the host's or the system's own work done for the
  // module, outside any call into it (loading the libraries it imports),
  // named by `what` ("loading WINMM.dll, which it imports"). It is bound by
  // SYSTEM_WORK_MS, not by the module's limit, and a firing says "WHAT did
  // not finish", so a slow system is never taken for a slow module. Not
  // nested inside a call into the module.
  static constexpr uint32_t SYSTEM_WORK_MS = 60000;
  const char* enter_system(const char* what) {
    system_work_.store(true, std::memory_order_relaxed);
    return enter(what);
  }
  void leave_system(const char* outer) {
    leave(outer);
    system_work_.store(false, std::memory_order_relaxed);
  }

  // Names the host's own work running inside a call into the module (a
  // service the module called: "element_list_plot"), or none; returns what
  // was named before, to put back. A firing's message says it, so a limit
  // spent in the host is not taken for the module's own time alone. A call
  // into the module from inside that work clears it for the call's length.
  const char* host_work(const char* what) {
    const char* before = host_work_.load(std::memory_order_relaxed);
    host_work_.store(what, std::memory_order_release);
    return before;
  }

  // A point in the host's own code, holding no lock, where the thread of a
  // call the watchdog is suspending suspends itself.
  void checkpoint() {
    if (stop_.load(std::memory_order_relaxed)) park();
  }

  // True once the watchdog has fired on this watch's calls.
  bool fired() const { return fired_.load(std::memory_order_acquire); }

 private:
  friend class Watchdog;
  friend void running_call(char* out, size_t size);
  static uint32_t current_thread_id();
  [[noreturn]] void park();

  const uint32_t timeout_ms_;
  const Action action_;
  const OnFire on_fire_;
  std::string module_;
  // Odd while a call runs; each outermost call moves it on by two.
  std::atomic<uint32_t> generation_{0};
  std::atomic<const char*> routine_{nullptr};
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<bool> fired_{false};
  std::atomic<const char*> host_work_{nullptr};
  std::atomic<bool> system_work_{false};  // the call running is the system's work (enter_system)
  std::atomic<bool> stop_{false};         // the watchdog is suspending the call's thread
  std::atomic<uintptr_t> image_base_{0};
  std::atomic<uint32_t> image_size_{0};
  uint32_t depth_ = 0;  // the calling thread's own
  // The watchdog's own: the generation it last saw running, and since when.
  uint32_t seen_generation_ = 0;
  uint64_t seen_since_ms_ = 0;
};

}  // namespace panelhost

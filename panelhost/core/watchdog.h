// The watchdog over calls into a module. A host marks each call it makes
// into module code (a lifecycle routine, the value callback, a mouse
// routine, the library entry during load and unload) with enter and leave;
// one thread per process looks at every host's calls a few dozen times a
// second and, when the same outermost call has run too long, fires: names
// the innermost routine then running, and either ends the process or
// suspends the thread stuck in the module.
//
// A call has two bounds. The host's limit bounds the module's own running
// time: the processor time of the calling thread, less the part of it the
// host's own work inside the call took (the services the module called).
// Time the thread spent waiting for a processor counts for nothing, so a
// busy machine does not make a sound module late. A call that does not run
// (it waits for something that never comes) is bound by the clock instead,
// WALL_FACTOR times the limit and as many times what it did run, and the
// line says it was blocked.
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
  // `on_fire` runs on the watchdog's thread with the message "MODULE:
  // ROUTINE did not return within N ms" (the limit on its running time ran
  // out), "... within W ms while blocked" (the clock's bound ran out while
  // it ran in its own code or waited) or "... within W ms (running the
  // host's SERVICE)" (the clock's, while in a service), and the routine's
  // name as enter() was given it: after a SUSPEND_THREAD firing, and before
  // an EXIT_PROCESS one ends the process (the process's last word: it must
  // not wait for the stuck thread, nor call into the module).
  using OnFire = std::function<void(const std::string& message, const char* routine)>;
  CallWatch(uint32_t timeout_ms, Action action, OnFire on_fire);
  // The clock's bound on a call that does not run, for a limit of
  // `timeout_ms` on its running time (a call that ran for some of it is
  // given WALL_FACTOR times that more).
  static constexpr uint32_t WALL_FACTOR = 10;
  static constexpr uint32_t wall_bound_ms(uint32_t timeout_ms) {
    return timeout_ms > UINT32_MAX / WALL_FACTOR ? UINT32_MAX : timeout_ms * WALL_FACTOR;
  }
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
  // was named before, to put back. The time it takes is not the module's:
  // the thread's processor time is shared between the two in the measure
  // of the clock's time each took, and a firing of the clock's bound names
  // the work. A call into the module from inside that work clears it for
  // the call's length.
  const char* host_work(const char* what) {
    const char* before = host_work_.load(std::memory_order_relaxed);
    if (!before != !what) switch_host_clock(what != nullptr);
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
  void switch_host_clock(bool into_host);
  // The clock's time (in performance-counter ticks) the host's work has
  // taken on this watch, up to `now`.
  int64_t host_ticks(int64_t now) const;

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
  // The clock's time spent in the host's work, written by the calling
  // thread alone: the ticks of the spans that ended, and when the one under
  // way began (0: none). Odd `host_clock_seq_` while they change.
  std::atomic<uint32_t> host_clock_seq_{0};
  std::atomic<int64_t> host_ticks_{0};
  std::atomic<int64_t> host_since_{0};
  // The watchdog's own: the generation it last saw running, since when (in
  // ticks), and at its last look the thread's processor time (100 ns
  // units), the clock and the host's share of it; the module's own running
  // time since (100 ns units).
  uint32_t seen_generation_ = 0;
  int64_t seen_since_ = 0;
  uint64_t last_cpu_ = 0;
  int64_t last_clock_ = 0;
  int64_t last_host_ = 0;
  uint64_t own_cpu_ = 0;
  bool sampled_ = false;        // the times above taken for this call
  bool cpu_known_ = false;      // last_cpu_ is the system's figure
  void* cpu_thread_ = nullptr;  // a handle on the calling thread, to read its times
  uint32_t cpu_thread_id_ = 0;
};

}  // namespace panelhost

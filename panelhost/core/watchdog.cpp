#include "watchdog.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "guard.h"
#include "support/host_error.h"

namespace panelhost {

namespace {

int64_t clock_ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

int64_t clock_frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return frequency;
}

// Processor time is counted in the system's 100 ns units.
constexpr uint64_t CPU_UNITS_PER_MS = 10000;

uint64_t ticks_to_ms(int64_t ticks) { return uint64_t(ticks) * 1000 / uint64_t(clock_frequency()); }

}  // namespace

// The process's one watchdog thread and the watches it looks at. Never
// destroyed: the thread runs until the process ends, and must not find its
// registry gone while static objects are torn down at exit.
class Watchdog {
 public:
  Watchdog() { InitializeCriticalSection(&lock_); }

  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog;
    return *dog;
  }

  void add(CallWatch* w) {
    Lock lock(lock_);
    watches_.push_back(w);
    if (!thread_) {
      // Started, and running, before the watched module is loaded: a thread
      // starting later waits for the loader lock, which a library entry
      // that never returns holds for good.
      thread_ =
          CreateThread(nullptr, 64 * 1024, run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      while (thread_ && !running_.load(std::memory_order_acquire)) Sleep(1);
      if (thread_) atexit(stop_at_exit);
    }
  }

  void running_call(char* out, size_t size) {
    Lock lock(lock_);
    out[0] = 0;
    DWORD self = GetCurrentThreadId();
    for (CallWatch* w : watches_) {
      if ((w->generation_.load() & 1) && w->thread_id_.load() == self) {
        const char* routine = w->routine_.load();
        snprintf(out, size, "%s: %s", w->module_.c_str(), routine ? routine : "a routine");
      }
    }
  }

  void remove(CallWatch* w) {
    Lock lock(lock_);
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
    if (w->cpu_thread_) CloseHandle(w->cpu_thread_);
    w->cpu_thread_ = nullptr;
  }

 private:
  static constexpr DWORD POLL_MS = 20;

  // The system's own lock, not the threads library's: while a library
  // entry hangs, the watchdog must need nothing the loader holds.
  struct Lock {
    explicit Lock(CRITICAL_SECTION& c) : c(c) { EnterCriticalSection(&c); }
    ~Lock() { LeaveCriticalSection(&c); }
    CRITICAL_SECTION& c;
  };

  static DWORD WINAPI run(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    dog->running_.store(true, std::memory_order_release);
    for (;;) {
      Sleep(POLL_MS);
      if (dog->stopping_.load(std::memory_order_acquire)) return 0;
      dog->poll();
    }
  }

  // At a normal exit the thread ends itself before the process ends: a
  // process that ended with it still running died now and then of a
  // segmentation fault in its last moments under Wine, after every test
  // had passed. Waited for a while only: a thread cannot end while a
  // library entry that never returns holds the loader's lock.
  static void stop_at_exit() {
    Watchdog& dog = instance();
    dog.stopping_.store(true, std::memory_order_release);
    WaitForSingleObject(dog.thread_, 2000);
  }

  void poll() {
    CallWatch::OnFire fire;
    std::string message;
    const char* fired_routine = nullptr;
    {
      Lock lock(lock_);
      for (CallWatch* w : watches_) {
        if (w->fired()) continue;
        uint32_t generation = w->generation_.load(std::memory_order_acquire);
        if (!(generation & 1)) continue;  // no call running
        int64_t now = clock_ticks();
        if (generation != w->seen_generation_) {
          // Most calls end long before the next look: only one seen twice
          // has its thread's times read.
          w->seen_generation_ = generation;
          w->seen_since_ = now;
          w->sampled_ = false;
          w->own_cpu_ = 0;
          continue;
        }
        bool system_work = w->system_work_.load(std::memory_order_relaxed);
        uint64_t wall_ms = ticks_to_ms(now - w->seen_since_);
        std::string bound;
        bool blocked = false;
        if (system_work) {
          if (wall_ms < CallWatch::SYSTEM_WORK_MS) continue;
          bound = " did not finish within " + std::to_string(CallWatch::SYSTEM_WORK_MS) + " ms";
        } else {
          account(*w, now);
          uint32_t wall_limit = CallWatch::wall_bound_ms(w->timeout_ms_);
          // A call that runs, however slowly (on a machine busy enough to
          // give it less than a tenth of a processor), is left to its
          // running time: the clock's bound grows by ten times what it ran.
          uint64_t wall_bound =
              wall_limit + uint64_t(CallWatch::WALL_FACTOR) * (w->own_cpu_ / CPU_UNITS_PER_MS);
          if (w->own_cpu_ >= uint64_t(w->timeout_ms_) * CPU_UNITS_PER_MS) {
            bound = " did not return within " + std::to_string(w->timeout_ms_) + " ms";
          } else if (wall_ms >= wall_bound) {
            bound = " did not return within " + std::to_string(wall_limit) + " ms";
            const char* work = w->host_work_.load(std::memory_order_acquire);
            bound += work ? std::string(" (running the host's ") + work + ")" : " while blocked";
            blocked = !work;
          } else {
            continue;
          }
        }
        const char* routine = w->routine_.load(std::memory_order_acquire);
        message = w->module_ + ": " + (routine ? routine : "a routine") + bound;
        if (w->action_ == CallWatch::Action::EXIT_PROCESS) {
          if (w->on_fire_) w->on_fire_(message, routine);
          // The system's own work overrunning is no verdict on the module.
          exit_now(message, system_work ? EXIT_CANNOT_RUN : EXIT_MODULE_FAILED);
        }
        if (!suspend(*w, generation, blocked)) continue;  // it returned meanwhile
        w->fired_.store(true, std::memory_order_release);
        fire = w->on_fire_;
        fired_routine = routine;
        break;
      }
    }
    // Outside the lock: the callback may well destroy hosts.
    if (fire) fire(message, fired_routine);
  }

  // The calling thread's processor time (100 ns units); false where the
  // system cannot say.
  static bool thread_cpu(CallWatch& w, uint64_t& cpu) {
    uint32_t id = w.thread_id_.load(std::memory_order_relaxed);
    if (w.cpu_thread_ &&
        (w.cpu_thread_id_ != id || WaitForSingleObject(w.cpu_thread_, 0) != WAIT_TIMEOUT)) {
      CloseHandle(w.cpu_thread_);  // another thread now, or one that ended
      w.cpu_thread_ = nullptr;
    }
    if (!w.cpu_thread_) {
      w.cpu_thread_ = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
      w.cpu_thread_id_ = id;
    }
    FILETIME created, ended, kernel, user;
    if (!w.cpu_thread_ || !GetThreadTimes(w.cpu_thread_, &created, &ended, &kernel, &user))
      return false;
    auto units = [](const FILETIME& t) {
      return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    cpu = units(kernel) + units(user);
    return true;
  }

  // Adds to the call's own running time what the thread ran since the last
  // look, less the host's share: the share of the clock's time since then
  // that its work took. Where the system does not give the thread's time,
  // the clock's stands for it (it can only be more). On the first look the
  // times are only taken.
  static void account(CallWatch& w, int64_t now) {
    int64_t host = w.host_ticks(now);
    if (host < 0) return;  // the thread was changing them: at the next look
    uint64_t cpu = 0;
    bool known = thread_cpu(w, cpu);
    if (w.sampled_) {
      int64_t clock = now - w.last_clock_;
      uint64_t ran = uint64_t(clock) * 10000000 / uint64_t(clock_frequency());
      if (known && w.cpu_known_) ran = cpu > w.last_cpu_ ? cpu - w.last_cpu_ : 0;
      int64_t in_host = std::clamp<int64_t>(host - w.last_host_, 0, clock);
      if (clock > 0) w.own_cpu_ += uint64_t(double(ran) * double(clock - in_host) / double(clock));
    } else {
      w.sampled_ = true;
      w.own_cpu_ = 0;
    }
    w.cpu_known_ = known;
    w.last_cpu_ = cpu;
    w.last_clock_ = now;
    w.last_host_ = host;
  }

  [[noreturn]] static void exit_now(const std::string& message, int code) {
    std::string line = "panelhost: " + message + "\n";
    fflush(stdout);
    fflush(stderr);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
    // Not ExitProcess: the libraries' detach would call into the stuck
    // module again.
    TerminateProcess(GetCurrentProcess(), UINT(code));
    for (;;) Sleep(INFINITE);
  }

  // Suspends the thread making the watch's call `generation` where it
  // holds no lock the process needs: in the module's own code, or at the
  // host's next checkpoint (a thread suspended in a service might hold the
  // heap's lock). A call `blocked` outside the host's work, in a system
  // routine the module called, is suspended where it waits: it would hold
  // what it holds for good either way. False when the call returned after
  // all.
  static bool suspend(CallWatch& w, uint32_t generation, bool blocked) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE,
                               w.thread_id_.load(std::memory_order_relaxed));
    if (!thread) return false;
    w.stop_.store(true, std::memory_order_release);
    if (w.image_size_.load(std::memory_order_acquire) == 0) {
      // Still inside the system's loader (the library entry during the
      // load): suspended there it would hold the loader's lock for good,
      // and a load that was only slow could never finish. It is left to
      // run; should the loader return, the host parks the thread at the
      // checkpoint that follows, before it touches anything.
      CloseHandle(thread);
      return true;
    }
    bool suspended = false;
    // A host service never runs for long: after some 2 s of trying (a host
    // fault), it is suspended wherever it is.
    for (int attempt = 0;; ++attempt) {
      DWORD count = SuspendThread(thread);
      if (count == DWORD(-1)) break;
      if (count > 0) {  // parked at a checkpoint
        ResumeThread(thread);
        suspended = true;
        break;
      }
      if (w.generation_.load(std::memory_order_acquire) != generation) {
        w.stop_.store(false, std::memory_order_release);  // before it runs on
        ResumeThread(thread);
        break;
      }
      uintptr_t base = w.image_base_.load(std::memory_order_relaxed);
      uint32_t size = w.image_size_.load(std::memory_order_acquire);
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      bool in_host = w.host_work_.load(std::memory_order_acquire) != nullptr;
      if (size == 0 || attempt >= 2000 || (blocked && !in_host) ||
          !GetThreadContext(thread, &context) ||
          (context.Eip >= base && context.Eip - base < size)) {
        suspended = true;
        break;
      }
      ResumeThread(thread);
      Sleep(1);
    }
    CloseHandle(thread);
    // The suspended thread's guarded calls will never unwind; other
    // threads pass the checkpoints again.
    if (suspended) guard_forget_all();
    w.stop_.store(false, std::memory_order_release);
    return suspended;
  }

  CRITICAL_SECTION lock_;
  std::vector<CallWatch*> watches_;
  HANDLE thread_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
};

CallWatch::CallWatch(uint32_t timeout_ms, Action action, OnFire on_fire)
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

void running_call(char* out, size_t size) { Watchdog::instance().running_call(out, size); }

uint32_t CallWatch::current_thread_id() { return GetCurrentThreadId(); }

void CallWatch::park() {
  for (;;) SuspendThread(GetCurrentThread());
}

void CallWatch::switch_host_clock(bool into_host) {
  int64_t now = clock_ticks();
  uint32_t seq = host_clock_seq_.load(std::memory_order_relaxed);
  host_clock_seq_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (into_host) {
    host_since_.store(now, std::memory_order_relaxed);
  } else {
    int64_t since = host_since_.load(std::memory_order_relaxed);
    host_ticks_.store(host_ticks_.load(std::memory_order_relaxed) + (now - since),
                      std::memory_order_relaxed);
    host_since_.store(0, std::memory_order_relaxed);
  }
  host_clock_seq_.store(seq + 2, std::memory_order_release);
}

int64_t CallWatch::host_ticks(int64_t now) const {
  uint32_t before = host_clock_seq_.load(std::memory_order_acquire);
  int64_t ticks = host_ticks_.load(std::memory_order_relaxed);
  int64_t since = host_since_.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if ((before & 1) || host_clock_seq_.load(std::memory_order_relaxed) != before) return -1;
  return since ? ticks + std::max<int64_t>(0, now - since) : ticks;
}

}  // namespace panelhost

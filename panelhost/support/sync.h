// A lock and a wait between threads that cost no round trip to
// another process while they can be had at once, nor when a waiting thread
// is woken: the system's slim lock and condition variable. (The standard
// library's, in this build, are made of semaphores and events, and under
// Wine each wait on one or signal of one is a request to the Wine server,
// which on a busy machine waits its turn for a processor like any other.)
#pragma once

#include <chrono>
#include <mutex>

namespace panelhost {

// Exclusive; not recursive. With std::lock_guard and std::unique_lock.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();
  bool try_lock();

 private:
  friend class Signal;
  void* slim_ = nullptr;  // the system's SRWLOCK, which is one pointer, zero when free
};

// Threads waiting under a Lock for a condition another thread makes true.
class Signal {
 public:
  using Clock = std::chrono::steady_clock;
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void notify_one();
  void notify_all();

  // Waits until `ready()` holds or `deadline` passes; what `ready()` then says.
  template <class Ready>
  bool wait_until(std::unique_lock<Lock>& held, Clock::time_point deadline, Ready ready) {
    while (!ready()) {
      auto now = Clock::now();
      if (now >= deadline) return false;
      sleep(held, deadline - now);
    }
    return true;
  }
  template <class Ready>
  void wait(std::unique_lock<Lock>& held, Ready ready) {
    while (!ready()) sleep(held, std::chrono::hours(1));
  }

 private:
  // Waits once, at most `at_most` (or less: a wake may come for nothing).
  void sleep(std::unique_lock<Lock>& held, Clock::duration at_most);
  void* condition_ = nullptr;  // the system's CONDITION_VARIABLE, one pointer too
};

}  // namespace panelhost

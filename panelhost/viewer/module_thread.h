// The module thread: one thread on which every call into a gauge module
// runs. Other threads hand it work and wait for the answer within a bound;
// between pieces of work it runs its repeated jobs (the frames, the look at
// the module file) at their own periods.
//
// A thread the watchdog suspended inside the module never comes back: it is
// marked hung, the waiters stop waiting, and the thread is abandoned (left
// to the process, with whatever it was running on). The object stays alive
// while its thread does.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sync.h"

namespace panelhost::viewer {

class ModuleThread : public std::enable_shared_from_this<ModuleThread> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Repeat {
    std::chrono::microseconds period;
    std::function<void()> run;
  };

  // Starts the thread, with its repeated jobs.
  static std::shared_ptr<ModuleThread> start(std::vector<Repeat> repeats);
  ~ModuleThread();
  ModuleThread(const ModuleThread&) = delete;
  ModuleThread& operator=(const ModuleThread&) = delete;

  void post(std::function<void()> task);

  // Runs `work` on the thread and waits for its answer, at most `wait`.
  // Without an answer, `why` says what happened instead (the thread hung,
  // stopped or did not answer in time). An exception `work` throws is
  // thrown here.
  template <class T>
  std::optional<T> call(std::function<T()> work, std::chrono::milliseconds wait, std::string& why) {
    struct Answer {
      std::optional<T> value;
      std::exception_ptr error;
      bool given = false;
    };
    auto answer = std::make_shared<Answer>();
    // The answer is shared: a thread left inside the module may give it
    // after the waiter has gone. The thread keeps its object while it runs.
    post([this, answer, work = std::move(work)] {
      try {
        answer->value.emplace(work());
      } catch (...) {
        answer->error = std::current_exception();
      }
      {
        std::lock_guard<Lock> lock(mutex_);
        answer->given = true;
      }
      answered_.notify_all();
    });
    if (!wait_answered([&] { return answer->given; }, wait, why)) return std::nullopt;
    if (answer->error) std::rethrow_exception(answer->error);
    return std::move(answer->value);
  }

  // Ends the loop once the work posted before has run, and waits at most
  // `wait` for that; true when the thread has ended and was joined.
  bool stop(std::chrono::milliseconds wait);
  // Leaves a thread that cannot be stopped to the process: it runs nothing
  // more when it comes back, and the work posted to it is let go.
  void abandon();

  // On the thread: repeated job `index` has just been run by the work in
  // hand; its period counts from now.
  void ran(size_t index);

  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  std::atomic<bool> hung{false};  // the watchdog suspended the thread inside the module
  // Its waiters wait no more, answered or not: the process is ending.
  std::atomic<bool> released{false};
  bool abandoned() const { return abandoned_; }
  bool ended() const { return ended_; }

 private:
  explicit ModuleThread(std::vector<Repeat> repeats) : repeats_(std::move(repeats)) {}
  void loop();
  // Waits, under the lock, until `given()`; false with `why` once the
  // thread hung or stopped, the waiters were released, or `wait` passed.
  template <class Given>
  bool wait_answered(Given given, std::chrono::milliseconds wait, std::string& why) {
    auto deadline = Clock::now() + wait;
    std::unique_lock<Lock> lock(mutex_);
    // The watchdog marks a thread hung without a word to the waiters: they
    // look again every 20 ms.
    while (!answered_.wait_until(
        lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), given)) {
      if (hung) {
        why = "hung";
        return false;
      }
      if (ended_) {
        why = "the module thread was stopped meanwhile";
        return false;
      }
      if (released) {
        why = "the server is stopping";
        return false;
      }
      if (Clock::now() >= deadline) {
        why = "the module thread did not answer within " + std::to_string(wait.count()) + " ms";
        return false;
      }
    }
    return true;
  }

  std::vector<Repeat> repeats_;
  std::vector<Clock::time_point> due_;  // the thread's own
  std::thread thread_;
  Lock mutex_;
  Signal wake_;      // work posted, or the loop told to stop
  Signal answered_;  // an answer given, or the loop ended
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace panelhost::viewer

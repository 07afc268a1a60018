#include "module_thread.h"

#include <algorithm>

namespace panelhost::viewer {

std::shared_ptr<ModuleThread> ModuleThread::start(std::vector<Repeat> repeats) {
  std::shared_ptr<ModuleThread> t(new ModuleThread(std::move(repeats)));
  // The thread keeps its object: a thread left inside a module outlives
  // every owner.
  t->thread_ = std::thread([t] { t->loop(); });
  return t;
}

ModuleThread::~ModuleThread() {
  if (thread_.joinable()) thread_.detach();
}

void ModuleThread::post(std::function<void()> task) {
  {
    std::lock_guard<Lock> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ModuleThread::ran(size_t index) {
  if (index >= due_.size()) return;
  due_[index] = Clock::now() + repeats_[index].period;
}

void ModuleThread::loop() {
  std::vector<Clock::time_point>& due = due_;
  for (const Repeat& r : repeats_) due.push_back(Clock::now() + r.period);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<Lock> lock(mutex_);
      auto next = due.empty() ? Clock::now() + std::chrono::hours(1)
                              : *std::min_element(due.begin(), due.end());
      wake_.wait_until(lock, next, [&] { return stop_ || !tasks_.empty(); });
      if (stop_ && tasks_.empty()) break;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (abandoned_) return;  // a call that hung came back: touch nothing
    if (task) {
      task();
      if (abandoned_) return;
      continue;
    }
    for (size_t i = 0; i < repeats_.size(); ++i) {
      auto now = Clock::now();
      if (now < due[i]) continue;
      repeats_[i].run();
      if (abandoned_) return;
      due[i] += repeats_[i].period;
      if (due[i] < now) due[i] = now + repeats_[i].period;  // fell behind: do not catch up
    }
  }
  {
    std::lock_guard<Lock> lock(mutex_);
    ended_ = true;
  }
  answered_.notify_all();
}

bool ModuleThread::stop(std::chrono::milliseconds wait) {
  {
    std::lock_guard<Lock> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  auto deadline = Clock::now() + wait;
  {
    // Marked hung, it ends no more; the mark comes without a word.
    std::unique_lock<Lock> lock(mutex_);
    while (!ended_ && !hung && Clock::now() < deadline)
      answered_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)),
                           [this] { return ended_.load(); });
  }
  if (!ended_) return false;
  if (thread_.joinable() && !on_thread()) thread_.join();
  return true;
}

void ModuleThread::abandon() {
  abandoned_ = true;
  if (thread_.joinable() && !on_thread()) thread_.detach();
  // The work waiting for it never runs: let go of what it holds.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<Lock> lock(mutex_);
    dropped.swap(tasks_);
  }
}

}  // namespace panelhost::viewer

#include "shared_thread.h"

#include <mutex>

namespace panelhost::viewer {

SharedThread::SharedThread(std::vector<ModuleThread::Repeat> repeats)
    : repeats_(std::move(repeats)), thread_(ModuleThread::start(repeats_)) {}

SharedThread::~SharedThread() { stop(std::chrono::milliseconds(0)); }

std::shared_ptr<ModuleThread> SharedThread::current() {
  std::shared_ptr<ModuleThread> stuck, now;
  {
    std::lock_guard<Lock> lock(mutex_);
    if (thread_->hung && !stopped_) {
      stuck = thread_;
      thread_ = ModuleThread::start(repeats_);
    }
    now = thread_;
  }
  // It never comes back; should it, it runs nothing more. Outside the lock:
  // the work let go may hold the last of a session, which takes its module
  // down on the fresh thread.
  if (stuck) stuck->abandon();
  return now;
}

void SharedThread::stop(std::chrono::milliseconds wait) {
  std::shared_ptr<ModuleThread> t;
  {
    std::lock_guard<Lock> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    t = thread_;
  }
  if (t->hung || !t->stop(wait)) t->abandon();
}

}  // namespace panelhost::viewer

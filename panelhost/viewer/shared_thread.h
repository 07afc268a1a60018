// One module thread for several sessions: serve --panel runs the calls of
// every gauge of its window on one, woken once a frame for them all rather
// than each gauge's thread once a frame.
//
// The gauges stay apart: a crash in one gauge's call is caught by the guard
// on that call alone, and the services serve, for each piece of work, the
// host it is for (Session). A call that hangs leaves the thread stuck inside
// it for good, as the watchdog suspended it there: the next to ask for the
// thread gets a fresh one, running the same repeated jobs, and each session
// whose own module did not hang moves its module on to it
// (Session::thread_of), while the stuck thread is left to the gauge that
// hung.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "module_thread.h"
#include "support/sync.h"

namespace panelhost::viewer {

class SharedThread {
 public:
  // Starts the thread, with its repeated jobs (the window's frames).
  explicit SharedThread(std::vector<ModuleThread::Repeat> repeats);
  // Unless stopped before, leaves the thread at once: it runs nothing more.
  ~SharedThread();
  SharedThread(const SharedThread&) = delete;
  SharedThread& operator=(const SharedThread&) = delete;

  // The thread to run on: the one in use, or a fresh one in place of one
  // stuck inside a module.
  std::shared_ptr<ModuleThread> current();
  // Ends the thread once the work posted before has run, and waits at most
  // `wait` for that; it is left behind when it does not end. Nothing runs
  // on a thread of this share after it.
  void stop(std::chrono::milliseconds wait);

 private:
  std::vector<ModuleThread::Repeat> repeats_;
  Lock mutex_;
  std::shared_ptr<ModuleThread> thread_;
  bool stopped_ = false;
};

}  // namespace panelhost::viewer

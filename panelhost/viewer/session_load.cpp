// The module thread's loading: a module brought up and taken down, the
// file watched and a new build taken, the frames run, a fault stopping
// them.
#include <ctime>

#include "core/module_image.h"
#include "session.h"
#include "support/host_error.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_s(&tm, &t);
  char b[64];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return b;
}

}  // namespace

bool Session::bring_up(const std::shared_ptr<PrivateCopy>& copy, std::string& error) {
  Worker* w = current_;
  // The new host takes the state over before anything of the module runs,
  // so a host left behind in a hang still has it.
  auto next = std::make_unique<PanelHost>(host_options(w, copy));
  tell(*w->host, *next);
  w->host = std::move(next);
  w->copy = copy;
  trace_mark_ = 0;
  events_mark_ = 0;
  trace_names_ = TraceNames();
  PanelHost& h = host();
  try {
    h.load(copy->path());
    h.start();
    h.frame();
  } catch (const HostError& e) {
    error = watch_.user_path(e.what(), copy.get());
    drain();
    take_down();
    return false;
  }
  return true;
}

void Session::take_down() {
  Worker* w = current_;
  if (!w || !w->host) return;
  take_down(*w->host, running_);
  if (w->thread()->abandoned()) return;
  running_ = false;
}

void Session::take_down(PanelHost& h, bool running) {
  if (!h.loaded()) return;
  try {
    if (running) h.kill();
  } catch (const HostError&) {
  }
  try {
    h.unload();
  } catch (const HostError&) {
  }
}

// A module has just started: the frames run, and the recording begins.
void Session::began() {
  running_ = true;
  frame_count_ = 1;
  shown_canvas_ = Frame();
  show_frame();
  recorder_.begin(options_.module_path, host().vars(), host().night(), host().failures(),
                  options_.drawn);
  recorder_.frame_drawn();
  drain();
  live_.set_regions(regions_of(host()), facts_of(host()));
}

void Session::load_first() {
  watch_.take();
  current_->taken = watch_.taken();
  std::string error;
  std::shared_ptr<PrivateCopy> copy;
  try {
    copy = watch_.copy();
  } catch (const HostError& e) {
    error = e.what();
  }
  if (copy && bring_up(copy, error)) {
    last_good_ = copy;
    began();
    live_.loaded(now_utc());
  } else {
    live_.set_fault(error);
    live_.set_regions({}, facts_of_no_module(error));
    live_.add(LineKind::FAULT, error, "bad");
  }
  publish();
}

void Session::poll_file() {
  if (!watch_.look()) return;
  current_->taken = watch_.taken();
  reload();
}

void Session::reload() {
  std::string error;
  std::shared_ptr<PrivateCopy> copy;
  try {
    copy = watch_.copy();
    // A file that is no gauge module at all (a build half written, or gone
    // wrong) is refused before the running module is touched.
    read_module_file(copy->path());
  } catch (const HostError& e) {
    error = watch_.user_path(e.what(), copy.get());
    copy.reset();
  }
  if (!copy) {
    live_.set_load_error(error);
    live_.add(LineKind::NOTICE,
              "A new build was refused: " + error + ". The module runs on as it was.", "warn");
    publish();
    return;
  }
  take_down();
  if (bring_up(copy, error)) {
    last_good_ = copy;
    began();
    live_.loaded(now_utc());
    live_.add(LineKind::NOTICE,
              "A new build was loaded (load " + std::to_string(live_.status().load_count) + ").",
              "good");
    publish();
    return;
  }
  // Back to the last good module, afresh, with the same state. The build's
  // error and the fault are published with the panel, together, so that no
  // reader sees one without the other.
  std::string again, fault;
  if (last_good_ && bring_up(last_good_, again)) {
    began();
    // Whatever stopped the module before is over: it runs again.
    live_.add(LineKind::NOTICE,
              "A new build failed: " + error + ". The last good build runs on, restarted.", "warn");
  } else {
    fault = last_good_ ? again : error;
    live_.add(LineKind::FAULT, fault, "bad");
  }
  publish(&fault, &error);
}

void Session::run_frame() {
  if (!running_ || !host().loaded()) return;
  try {
    host().frame();
  } catch (const HostError& e) {
    drain();
    module_fault(e.what());
    return;
  }
  ++frame_count_;
  recorder_.frame_drawn();
  drain();
  publish();
}

void Session::module_fault(const std::string& message) {
  running_ = false;
  std::string m = watch_.user_path(message, current_->copy.get());
  live_.set_fault(m);
  live_.add(LineKind::FAULT, m, "bad");
  publish();
}

}  // namespace panelhost::viewer

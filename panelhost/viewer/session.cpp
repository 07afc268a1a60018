#include "session.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/host_error.h"
#include "core/numbers.h"
#include "core/render.h"
#include "model/gauge.h"
#include "script/scenario.h"

namespace panelhost::viewer {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The trace keeps the latest calls; at 18 frames a second that is a few
// seconds of frames, and every click within them.
constexpr size_t TRACE_KEPT = 4000;
constexpr size_t TRACE_ANSWERED = 600;  // the most entries one /trace answer holds
// Variables set by hand; a script cannot grow the table without end.
constexpr size_t MAX_VARIABLES = 4096;

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_s(&tm, &t);
  char b[64];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return b;
}

// The module file's size and last write time, or 0 when it cannot be read.
uint64_t file_signature(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  uint64_t time =
      uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return (time * 1000003u) ^ size ^ 1;  // never 0 for a file that exists
}

json vars_json(const std::map<uint32_t, double>& vars) {
  json out = json::object();
  for (const auto& [id, value] : vars) out[hex(id)] = value;
  return out;
}

// The variables whose value differs between two moments.
std::map<uint32_t, double> changed(const std::map<uint32_t, double>& before,
                                   const std::map<uint32_t, double>& after) {
  std::map<uint32_t, double> out;
  for (const auto& [id, value] : after) {
    auto was = before.find(id);
    if (was == before.end() || !(was->second == value)) out[id] = value;
  }
  return out;
}

}  // namespace

Reply error_reply(int status, const std::string& message) {
  std::string one_line = message;
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return {status, json{{"error", one_line}}};
}

// One module thread: its queue of work and the host it runs.
struct Session::Worker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  std::atomic<bool> hung{false};     // the watchdog suspended this thread
  std::atomic<bool> stopped{false};  // the thread has left its loop
  std::atomic<bool> abandoned{false};
  // The module file's signature as this thread last loaded it: once the
  // thread is stuck, a file with another is a new build.
  std::atomic<uint64_t> loaded_signature{0};
  std::unique_ptr<PanelHost> host;

  // A host left behind is never destroyed: its thread may still be inside
  // the module, on the host's own records. (The thread keeps the worker.)
  ~Worker() {
    if (abandoned) (void)host.release();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }
};

Session::Session(SessionOptions options) : options_(std::move(options)) {}

Session::~Session() {
  {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    closing_ = true;
  }
  watcher_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    w = worker_;
  }
  if (!w) return;
  if (!w->hung) {
    w->post([this] {
      take_down();
      remove_copy(last_good_copy_);
    });
    w->post([w] { w->stop = true; });
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms());
    while (!w->stopped && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (w->stopped) {
    w->thread.join();
  } else {
    // Still inside the module: it can only be left behind, and the process
    // is ending.
    w->abandoned = true;
    w->thread.detach();
  }
}

uint32_t Session::wait_ms() const {
  // Longer than the watchdog's bound, so a hang is reported as one.
  return (options_.timeout_ms ? options_.timeout_ms : 10000) + 2000;
}

std::shared_ptr<Session::Worker> Session::new_worker() {
  auto w = std::make_shared<Worker>();
  w->thread = std::thread([this, w] { run_worker(w); });
  return w;
}

void Session::start() {
  watcher_ = std::thread([this] { watch_hung(); });
  std::shared_ptr<Worker> w = new_worker();
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker_ = w;
  }
  on_module(
      [this] {
        load_first();
        return Reply{};
      },
      w);
}

// The module thread watches the file while it runs; once it is stuck in
// a module, this thread does, and a new build restarts the module on a new
// module thread.
void Session::watch_hung() {
  Worker* seen = nullptr;  // the hung worker the candidate is about
  uint64_t candidate = 0;
  std::unique_lock<std::mutex> lock(watcher_mutex_);
  while (!closing_) {
    watcher_wake_.wait_for(lock, std::chrono::milliseconds(std::max(10, options_.poll_ms)));
    if (closing_) break;
    std::shared_ptr<Worker> w;
    {
      std::lock_guard<std::mutex> workers(worker_mutex_);
      w = worker_;
    }
    if (!w || !w->hung) continue;
    uint64_t now = file_signature(options_.module_path);
    if (w.get() != seen) {
      seen = w.get();
      candidate = 0;
    }
    if (now == 0 || now == w->loaded_signature) continue;
    if (now != candidate) {  // still being written, perhaps
      candidate = now;
      continue;
    }
    lock.unlock();
    restart();
    lock.lock();
  }
}

void Session::run_worker(const std::shared_ptr<Worker>& w) {
  current_ = w.get();
  const auto period = std::chrono::microseconds(1000000 / std::max(1, options_.frames_per_second));
  const auto poll = std::chrono::milliseconds(std::max(10, options_.poll_ms));
  auto next_frame = Clock::now() + period;
  auto next_poll = Clock::now() + poll;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(w->mutex);
      w->wake.wait_until(lock, std::min(next_frame, next_poll),
                         [&] { return w->stop || !w->tasks.empty(); });
      if (w->stop) break;
      if (!w->tasks.empty()) {
        task = std::move(w->tasks.front());
        w->tasks.pop_front();
      }
    }
    if (w->abandoned) return;  // a call that hung came back: touch nothing
    if (task) {
      task();
      if (w->abandoned) return;
      continue;
    }
    auto now = Clock::now();
    if (now >= next_poll) {
      poll_file();
      if (w->abandoned) return;
      next_poll = Clock::now() + poll;
    }
    if (now >= next_frame) {
      run_frame();
      if (w->abandoned) return;
      next_frame += period;
      if (next_frame < now) next_frame = now + period;  // fell behind: do not catch up
    }
  }
  current_ = nullptr;
  w->stopped = true;
}

Reply Session::on_module(const std::function<Reply()>& work, std::shared_ptr<Worker> w) const {
  if (!w) {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    w = worker_;
  }
  if (!w) return error_reply(503, "the module is not started");
  if (w->hung) return refused();
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Reply reply;
  };
  auto pending = std::make_shared<Pending>();
  w->post([pending, work] {
    Reply r;
    try {
      r = work();
    } catch (const std::exception& e) {
      r = error_reply(500, e.what());
    }
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->reply = std::move(r);
    pending->done = true;
    pending->done_cv.notify_all();
  });
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms());
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done) {
    if (w->hung) return refused();
    if (w->stopped) return error_reply(503, "the module was restarted meanwhile");
    if (Clock::now() >= deadline)
      return error_reply(
          503, "the module thread did not answer within " + std::to_string(wait_ms()) + " ms");
    pending->done_cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return pending->reply;
}

Reply Session::refused() const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  return error_reply(
      409, "the module is not running: " + (fault_.empty() ? std::string("it faulted") : fault_) +
               " (POST /restart starts it again)");
}

HostOptions Session::host_options(Worker* w, const std::string& copy) {
  HostOptions o;
  o.on_call = options_.on_call;
  o.timeout_ms = options_.timeout_ms;
  o.on_hang_action = HostOptions::HangAction::SUSPEND_THREAD;
  o.on_hang = [this, w, copy](const Fault& hang) {
    // The watchdog's thread: the module thread is suspended for good.
    w->hung = true;
    std::string message = user_path(hang.message(), copy);
    if (hang.call == Call::SYSTEM_LIBRARY_ENTRY) {
      // The library entry runs under the system's loader lock, which it now
      // holds for good: no thread can start or end in this process again,
      // the server's included. Say so and end, rather than serve nothing.
      std::string line =
          "panelhost: " + message + "; the system's loader stays locked, so serve cannot go on\n";
      std::fflush(stdout);
      DWORD written;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
      TerminateProcess(GetCurrentProcess(), 1);
    }
    std::lock_guard<std::mutex> lock(published_mutex_);
    fault_ = message;
    state_["running"] = false;
    state_["fault"] = message;
    state_["error"] = message;
  };
  return o;
}

std::string Session::private_copy(std::string& error) {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  std::string base = n && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
  std::string copy = base + "panelhost-serve-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++copy_counter_) + ".gau";
  if (!CopyFileA(options_.module_path.c_str(), copy.c_str(), FALSE)) {
    error = options_.module_path + ": cannot copy the module to load it (error " +
            std::to_string(GetLastError()) + ")";
    return "";
  }
  return copy;
}

void Session::remove_copy(const std::string& copy) {
  if (!copy.empty()) DeleteFileA(copy.c_str());
}

// The module is loaded from a copy; a message names the file the user knows.
std::string Session::user_path(std::string message, const std::string& copy) const {
  if (copy.empty()) return message;
  for (size_t at = message.find(copy); at != std::string::npos;
       at = message.find(copy, at + options_.module_path.size()))
    message.replace(at, copy.size(), options_.module_path);
  return message;
}

bool Session::bring_up(const std::string& copy, std::string& error) {
  Worker* w = current_;
  w->host = std::make_unique<PanelHost>(host_options(w, copy));
  PanelHost& host = *w->host;
  try {
    host.load(copy);
    host_ = &host;
    trace_mark_ = 0;
    events_mark_ = 0;
    for (const auto& [id, value] : vars_) host.set_var(id, value);
    host.set_night(night_);
    for (uint32_t key : failures_) host.set_failure(key, true);
    host.start();
    host.frame();
  } catch (const HostError& e) {
    error = user_path(e.what(), copy);
    if (host_) drain();
    take_down();
    return false;
  }
  return true;
}

void Session::take_down() {
  Worker* w = current_;
  if (!w || !w->host) return;
  PanelHost& host = *w->host;
  if (host.loaded()) {
    try {
      if (running_) host.kill();
    } catch (const HostError&) {
    }
    try {
      host.unload();
    } catch (const HostError&) {
    }
  }
  if (w->abandoned) return;
  host_ = nullptr;
  running_ = false;
  w->host.reset();
}

// A module is running from `copy`: what a load that worked sets.
void Session::loaded(const std::string& copy) {
  if (!last_good_copy_.empty() && last_good_copy_ != copy) remove_copy(last_good_copy_);
  last_good_copy_ = copy;
  running_ = true;
  recorder_.begin(options_.module_path, host_->vars(), night_, failures_);
  recorder_.frame_drawn();
  drain();
  std::lock_guard<std::mutex> lock(published_mutex_);
  ++load_count_;
  loaded_at_ = now_utc();
  fault_.clear();
  load_error_.clear();
  frame_count_ = 1;
  regions_ = regions_of(*host_);
}

void Session::load_first() {
  signature_ = file_signature(options_.module_path);
  current_->loaded_signature = signature_;
  candidate_ = 0;
  std::string error;
  std::string copy = private_copy(error);
  if (!copy.empty() && bring_up(copy, error)) {
    loaded(copy);
  } else {
    remove_copy(copy);
    std::lock_guard<std::mutex> lock(published_mutex_);
    fault_ = error;
  }
  publish();
}

void Session::poll_file() {
  uint64_t now = file_signature(options_.module_path);
  if (now == 0 || now == signature_) {
    candidate_ = 0;
    return;
  }
  // A build may still be writing the file: load it once it has stood still
  // for one poll.
  if (now != candidate_) {
    candidate_ = now;
    return;
  }
  signature_ = now;
  current_->loaded_signature = now;
  candidate_ = 0;
  reload();
}

void Session::reload() {
  std::string error;
  std::string copy = private_copy(error);
  if (!copy.empty()) {
    // A file that is no gauge module at all (a build half written, or gone
    // wrong) is refused before the running module is touched.
    try {
      read_module_file(copy);
    } catch (const HostError& e) {
      error = user_path(e.what(), copy);
      remove_copy(copy);
      copy.clear();
    }
  }
  if (copy.empty()) {
    std::lock_guard<std::mutex> lock(published_mutex_);
    load_error_ = error;
  } else {
    take_down();
    if (bring_up(copy, error)) {
      loaded(copy);
      publish();
      return;
    }
    remove_copy(copy);
    {
      std::lock_guard<std::mutex> lock(published_mutex_);
      load_error_ = error;
    }
    // Back to the last good module, afresh, with the same state.
    std::string again;
    if (!last_good_copy_.empty() && bring_up(last_good_copy_, again)) {
      running_ = true;
      recorder_.begin(options_.module_path, host_->vars(), night_, failures_);
      recorder_.frame_drawn();
      drain();
      std::lock_guard<std::mutex> lock(published_mutex_);
      regions_ = regions_of(*host_);
      frame_count_ = 1;
    } else {
      std::lock_guard<std::mutex> lock(published_mutex_);
      fault_ = last_good_copy_.empty() ? error : again;
    }
  }
  publish();
}

void Session::run_frame() {
  if (!running_ || !host_) return;
  try {
    host_->frame();
  } catch (const HostError& e) {
    drain();
    module_fault(e.what());
    return;
  }
  recorder_.frame_drawn();
  drain();
  {
    std::lock_guard<std::mutex> lock(published_mutex_);
    ++frame_count_;
  }
  publish();
}

void Session::module_fault(const std::string& message) {
  running_ = false;
  std::string m = user_path(message, last_good_copy_);
  {
    std::lock_guard<std::mutex> lock(published_mutex_);
    fault_ = m;
  }
  publish();
}

// Moves what the host recorded since the last piece of work into the
// session's trace and the recording.
void Session::drain() {
  if (!host_) return;
  PanelHost& h = *host_;
  std::lock_guard<std::mutex> lock(published_mutex_);
  auto push = [&](std::string kind, std::string text) {
    trace_.push_back({++trace_seq_, std::move(kind), std::move(text)});
  };
  for (const BoundaryCall& c : h.trace().since(trace_mark_)) {
    if (c.var_id) seen_ids_.insert(c.var_id);
    bool sound = c.is(Call::PLAY_SOUND);
    if (sound) recorder_.sound_played(c.text);
    push(sound ? "sound" : "call", describe(c));
  }
  for (const PanelHost::SentEvent& e : h.events().since(events_mark_)) {
    recorder_.event_sent(e.id, e.value);
    push("event", "event " + hex(e.id) + " sent, value " + std::to_string(e.value));
  }
  trace_mark_ = h.trace().mark();
  events_mark_ = h.events().mark();
  while (trace_.size() > TRACE_KEPT) trace_.pop_front();
  vars_ = h.vars();
}

HostView Session::view() const {
  HostView v;
  v.vars = host_ ? host_->vars() : vars_;
  if (!host_) return v;
  for (const ElementState& s : host_->elements()) {
    if (s.element->element_type != ELEMENT_TYPE_ICON) continue;
    v.has_icon = true;
    v.icon = drawn_icon(*host_, s);
    break;
  }
  if (host_->elements().size() >= 3) {
    v.has_lamp = true;
    v.lamp = element_drawn(*host_, host_->elements()[gauge::LAMP]);
  }
  return v;
}

void Session::publish() {
  HostView v = view();
  json s;
  s["module"] = options_.module_path;
  s["running"] = running_;
  s["night"] = night_;
  json failures = json::array();
  for (uint32_t key : failures_) failures.push_back(failure_name(key));
  s["failures"] = failures;
  std::map<uint32_t, double> shown;
  for (uint32_t id : seen_ids_) shown[id] = 0.0;
  for (const auto& [id, value] : v.vars) shown[id] = value;
  s["vars"] = vars_json(shown);
  s["icon"] = v.has_icon ? json(icon_name(v.icon < 0 ? -1 : v.icon)) : json(nullptr);
  s["lamp"] = v.has_lamp ? json(v.lamp ? "shown" : "hidden") : json(nullptr);
  std::lock_guard<std::mutex> lock(published_mutex_);
  if (host_) frame_ = host_->canvas();
  if (!running_ && !host_) frame_ = Frame();
  s["frame_count"] = frame_count_;
  s["width"] = frame_.width;
  s["height"] = frame_.height;
  s["load_count"] = load_count_;
  s["loaded_at"] = loaded_at_;
  s["fault"] = fault_;
  s["load_error"] = load_error_;
  s["error"] = !fault_.empty() ? fault_ : load_error_;
  state_ = std::move(s);
}

json Session::regions_of(const PanelHost& host) const {
  json out = json::array();
  const MOUSERECT* rects = host.mouse_rects();
  if (!rects || !host.mouse_registered()) return out;
  bool in_parent = false;
  const MouseList list = host.mouse_list();
  for (size_t n = 0; n < list.records.size(); ++n) {
    const MOUSERECT* r = list.records[n];
    if (r->rect_type == MOUSE_RECT_PARENT) in_parent = true;
    if (r->rect_type == MOUSE_RECT_END_PARENT) in_parent = false;
    if (r->rect_type != MOUSE_RECT_CHILD || !in_parent) continue;
    std::string does;
    if (!(r->mouse_flags & MOUSE_LEFTSINGLE)) {
      does = "takes no click";
    } else if (r->mouse_function) {
      does = "left click: runs the gauge's mouse routine";
    } else if (r->event_id) {
      does = "left click: the host sends event " + hex(r->event_id);
    } else {
      does = "left click: does nothing";
    }
    out.push_back({{"index", n},
                   {"x", r->x},
                   {"y", r->y},
                   {"width", r->width},
                   {"height", r->height},
                   {"hand", r->cursor == CURSOR_HAND},
                   {"does", does}});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Actions.

Reply Session::acted(json body) {
  drain();
  publish();
  std::string text = recorder_.text(view());
  std::lock_guard<std::mutex> lock(published_mutex_);
  scenario_ = std::move(text);
  return {200, std::move(body)};
}

Reply Session::click(int x, int y, PanelHost::MouseButton button) {
  {
    std::lock_guard<std::mutex> lock(published_mutex_);
    if (frame_.width == 0 || !fault_.empty()) {
      if (!fault_.empty()) return error_reply(409, "the module is not running: " + fault_);
      return error_reply(409, "no frame has been drawn yet");
    }
    if (x < 0 || y < 0 || x >= frame_.width || y >= frame_.height)
      return error_reply(400, "the point (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") is off the gauge, which is " + std::to_string(frame_.width) +
                                  " x " + std::to_string(frame_.height) + " pixels");
  }
  return on_module([=, this]() -> Reply {
    if (!running_ || !host_) return refused();
    drain();  // the frames before: their events are not the click's
    recorder_.action(std::string("click ") + button_name(button) + " " + std::to_string(x) + " " +
                         std::to_string(y),
                     view());
    const std::map<uint32_t, double> before = host_->vars();
    json body;
    json sounds = json::array(), events = json::array();
    auto collect = [&] {
      for (const BoundaryCall& c : host_->trace().since(trace_mark_)) {
        if (c.is(Call::PLAY_SOUND)) sounds.push_back(c.text);
      }
      for (const auto& e : host_->events().since(events_mark_))
        events.push_back({{"id", hex(e.id)}, {"value", e.value}});
    };
    try {
      PanelHost::ClickResult r = host_->click({x, y}, button, 1);
      body["region"] = r.region;
      body["action"] = r.action == PanelHost::ClickResult::ROUTINE ? "routine"
                       : r.action == PanelHost::ClickResult::EVENT ? "event"
                                                                   : "nothing";
    } catch (const HostError& e) {
      collect();
      body["sounds"] = sounds;
      body["events"] = events;
      drain();
      module_fault(e.what());
      std::lock_guard<std::mutex> lock(published_mutex_);
      body["fault"] = fault_;
      return {200, body};
    }
    collect();
    body["point"] = {{"x", x}, {"y", y}};
    body["sounds"] = sounds;
    body["events"] = events;
    body["vars"] = vars_json(changed(before, host_->vars()));
    return acted(std::move(body));
  });
}

Reply Session::set_vars(const std::vector<std::pair<uint32_t, double>>& vars) {
  return on_module([=, this]() -> Reply {
    size_t added = 0;
    for (const auto& [id, value] : vars) added += vars_.count(id) == 0;
    if (vars_.size() + added > MAX_VARIABLES)
      return error_reply(
          400, "/vars: the host keeps at most " + std::to_string(MAX_VARIABLES) + " variables");
    drain();
    for (const auto& [id, value] : vars) {
      if (running_ && host_)
        recorder_.action("set " + hex(id) + " " + scenario_number(value), view());
      if (host_) host_->set_var(id, value);
      vars_[id] = value;
      std::lock_guard<std::mutex> lock(published_mutex_);
      seen_ids_.insert(id);
    }
    return acted({{"vars", vars_json(host_ ? host_->vars() : vars_)}});
  });
}

Reply Session::set_night(bool on) {
  return on_module([=, this]() -> Reply {
    drain();
    if (running_ && host_) recorder_.action(on ? "night" : "day", view());
    night_ = on;
    if (host_) host_->set_night(on);
    return acted({{"night", on}});
  });
}

Reply Session::set_failure(uint32_t key, bool active) {
  return on_module([=, this]() -> Reply {
    drain();
    if (running_ && host_)
      recorder_.action(std::string(active ? "fail " : "repair ") + failure_name(key), view());
    if (active) {
      failures_.insert(key);
    } else {
      failures_.erase(key);
    }
    if (host_) host_->set_failure(key, active);
    json list = json::array();
    for (uint32_t k : failures_) list.push_back(failure_name(k));
    return acted({{"failures", list}});
  });
}

Reply Session::restart() {
  std::lock_guard<std::mutex> restarting(restart_mutex_);
  std::shared_ptr<Worker> old;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    old = worker_;
  }
  if (old && !old->hung) {
    old->post([this] { take_down(); });
    old->post([old] { old->stop = true; });
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms());
    while (!old->stopped && !old->hung && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (old && old->stopped) {
    old->thread.join();
  } else if (old) {
    // Its thread is stuck inside the module: leave the thread, the host and
    // the loaded copy behind, never to be unloaded. When the watchdog
    // suspended the thread, it also withdrew that host from the services,
    // so a new host can load; a thread stuck with no watchdog to stop it
    // keeps its host, and the new one's load reports that one is loaded.
    old->abandoned = true;
    old->thread.detach();
    abandoned_.push_back(old);
    current_ = nullptr;
    host_ = nullptr;
    running_ = false;
    last_good_copy_.clear();
  }
  std::shared_ptr<Worker> w = new_worker();
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker_ = w;
  }
  Reply r = on_module(
      [this] {
        load_first();
        return Reply{};
      },
      w);
  if (r.status != 200) return r;
  return {200, state()};
}

// ---------------------------------------------------------------------------
// Reads.

json Session::state() const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  return state_;
}

json Session::trace_since(uint64_t since) const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  json entries = json::array();
  size_t first = trace_.size();
  while (first > 0 && trace_[first - 1].seq > since && trace_.size() - first < TRACE_ANSWERED)
    --first;
  for (size_t i = first; i < trace_.size(); ++i)
    entries.push_back({{"seq", trace_[i].seq}, {"kind", trace_[i].kind}, {"text", trace_[i].text}});
  return {{"next", trace_seq_}, {"entries", entries}};
}

json Session::regions() const {
  std::lock_guard<std::mutex> lock(published_mutex_);
  return regions_;
}

std::string Session::scenario() const {
  Reply r = on_module([this]() -> Reply { return {200, json(recorder_.text(view()))}; });
  if (r.status == 200) return r.body.get<std::string>();
  std::lock_guard<std::mutex> lock(published_mutex_);
  return scenario_;
}

std::vector<uint8_t> Session::frame_png(int scale) const {
  Frame frame;
  std::tuple<int, uint64_t, int> key;
  {
    std::lock_guard<std::mutex> lock(published_mutex_);
    if (frame_.width == 0) return {};
    key = {load_count_, frame_count_, scale};
    std::lock_guard<std::mutex> cached(png_mutex_);
    if (key == png_key_) return png_;
    frame = frame_;
  }
  std::vector<uint8_t> png = encode_png(scale_frame(frame, scale));
  std::lock_guard<std::mutex> cached(png_mutex_);
  png_key_ = key;
  png_ = png;
  return png;
}

}  // namespace panelhost::viewer

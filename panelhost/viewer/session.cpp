#include "session.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/host_error.h"
#include "core/numbers.h"
#include "model/gauge.h"
#include "model/simulator.h"
#include "script/scenario.h"

namespace panelhost::viewer {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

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

json failures_json(const PanelHost& host) {
  json list = json::array();
  for (uint32_t k : host.failures()) list.push_back(failure_name(k));
  return list;
}

// The panel's state, told by the host that had it to the one taking over.
void tell(const PanelHost& from, PanelHost& to) {
  for (const auto& [id, value] : from.vars()) to.set_var(id, value);
  to.set_night(from.night());
  for (uint32_t key : from.failures()) to.set_failure(key, true);
}

}  // namespace

Reply error_reply(int status, const std::string& message) {
  std::string one_line = message;
  for (char& c : one_line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return {status, json{{"error", one_line}}};
}

json Session::facts() {
  const std::string a = hex(gauge::VAR_LAMP_A), b = hex(gauge::VAR_LAMP_B);
  json events = {
      {hex(gauge::EVENT_TOGGLE), "the selector's toggle"},
      {hex(gauge::EVENT_THIRD_BUTTON), "the third button's event: recorded, nothing more"}};
  // What the host does for an event, from the simulator's own table.
  size_t count = 0;
  const KeyEventRule* rules = simulator_key_events(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string id = hex(rules[i].event_id);
    events[id] = events.contains(id) ? events[id].get<std::string>() + ": the host " + rules[i].does
                                     : std::string(rules[i].does);
  }
  return {
      {"vars",
       {{hex(gauge::VAR_SELECTOR), "the selector: 0 lights NAV, 1 lights GPS"},
        {a, "the lamp's first condition: lit while this and " + b + " are non-zero"},
        {b, "the lamp's second condition: lit while this and " + a + " are non-zero"}}},
      {"events", events},
      {"failures",
       {{{"key", "electrical"},
         {"does", "the electrical panels fail: the selector is not drawn"}}}},
  };
}

Session::Session(SessionOptions options)
    : options_(std::move(options)), watch_(options_.module_path) {}

Session::~Session() {
  {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    closing_ = true;
  }
  watcher_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::shared_ptr<Worker> w = worker();
  if (!w) return;
  // The call in hand, if any, gets the watchdog's bound, at most 2 s, and
  // 2 s more to come back; then the thread is left behind, so that a server
  // told to stop ends soon whatever the module does.
  auto wait = std::chrono::milliseconds(
      std::min<uint32_t>(options_.timeout_ms ? options_.timeout_ms : 2000, 2000) + 2000);
  if (!w->thread->hung) {
    w->thread->post([this] {
      take_down();
      last_good_.reset();
      current_->copy.reset();
    });
  }
  // Still inside the module, it can only be left behind: the process is
  // ending.
  if (w->thread->hung || !w->thread->stop(wait)) w->thread->abandon();
}

void Session::stop_waiting() {
  stopping_ = true;
  if (std::shared_ptr<Worker> w = worker()) w->thread->released = true;
}

std::shared_ptr<Session::Worker> Session::worker() const {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  return worker_;
}

std::shared_ptr<Session::Worker> Session::new_worker(std::unique_ptr<PanelHost> state) {
  auto w = std::make_shared<Worker>();
  const auto period = std::chrono::microseconds(1000000 / std::max(1, options_.frames_per_second));
  const auto poll = std::chrono::milliseconds(std::max(10, options_.poll_ms));
  w->host = state ? std::move(state) : std::make_unique<PanelHost>();
  Worker* raw = w.get();
  // The repeated jobs are the current worker's only: a thread starts, and
  // one ends, while another is current.
  w->thread = ModuleThread::start(
      {{period,
        [this, raw] {
          if (current_ == raw) run_frame();
        }},
       {std::chrono::duration_cast<std::chrono::microseconds>(poll), [this, raw] {
          if (current_ == raw) poll_file();
        }}});
  w->thread->post([this, raw] { current_ = raw; });
  return w;
}

void Session::start() {
  watcher_ = std::thread([this] { watch_hung(); });
  start_over(false);
}

// The module thread watches the file while it runs; once it is stuck in a
// module, this thread does, and a new build restarts the module on a new
// module thread.
void Session::watch_hung() {
  Worker* seen = nullptr;  // the hung worker the candidate is about
  uint64_t candidate = 0;
  std::unique_lock<std::mutex> lock(watcher_mutex_);
  while (!closing_) {
    watcher_wake_.wait_for(lock, std::chrono::milliseconds(std::max(10, options_.poll_ms)));
    if (closing_) break;
    std::shared_ptr<Worker> w = worker();
    if (!w || !w->thread->hung) continue;
    uint64_t now = FileWatch::signature(options_.module_path);
    if (w.get() != seen) {
      seen = w.get();
      candidate = 0;
    }
    if (now == 0 || now == w->taken) continue;
    if (now != candidate) {  // still being written, perhaps
      candidate = now;
      continue;
    }
    lock.unlock();
    restart();
    lock.lock();
  }
}

Reply Session::on_module(std::function<Reply()> work) const {
  std::shared_ptr<Worker> w = worker();
  if (!w) return error_reply(503, "the module is not started");
  if (w->thread->hung) return refused();
  if (stopping_) return error_reply(503, "the server is stopping");
  std::string why;
  auto wait = std::chrono::milliseconds((options_.timeout_ms ? options_.timeout_ms : 10000) + 2000);
  std::optional<Reply> r;
  try {
    r = w->thread->call<Reply>(std::move(work), wait, why);
  } catch (const std::exception& e) {
    return error_reply(500, e.what());
  }
  if (r) return *r;
  if (w->thread->hung) return refused();
  return error_reply(503, why);
}

Reply Session::refused() const {
  std::string fault = live_.fault();
  return error_reply(
      409, "the module is not running: " + (fault.empty() ? std::string("it faulted") : fault) +
               " (POST /restart starts it again)");
}

HostOptions Session::host_options(Worker* w, const std::shared_ptr<PrivateCopy>& copy) {
  HostOptions o;
  o.on_call = options_.on_call;
  o.timeout_ms = options_.timeout_ms;
  o.on_hang_action = HostOptions::HangAction::SUSPEND_THREAD;
  o.on_hang = [this, w, copy](const Fault& hang) {
    // The watchdog's thread: the module thread is suspended for good.
    w->thread->hung = true;
    std::string message = watch_.user_path(hang.message(), copy.get());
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
    live_.set_fault(message);
    live_.add(LineKind::FAULT, message, "bad");
    // The recording as it stands, read here: the module thread, which owns
    // it, is stopped inside the module for good and touches it no more.
    if (current_ == w) live_.set_scenario(recorder_.text(view()));
    live_.changed();
  };
  return o;
}

// ---------------------------------------------------------------------------
// The module thread.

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
  PanelHost& h = *w->host;
  if (h.loaded()) {
    try {
      if (running_) h.kill();
    } catch (const HostError&) {
    }
    try {
      h.unload();
    } catch (const HostError&) {
    }
  }
  if (w->thread->abandoned()) return;
  running_ = false;
}

// A module has just started: the frames run, and the recording begins.
void Session::began() {
  running_ = true;
  frame_count_ = 1;
  live_.set_frame(host().canvas(), frame_count_);
  recorder_.begin(options_.module_path, host().vars(), host().night(), host().failures());
  recorder_.frame_drawn();
  drain();
  live_.set_regions(regions_of(host()));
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
              "A new build was loaded (load " +
                  std::to_string(live_.state().value("load_count", 0)) + ").",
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

// Moves what the host recorded since the last piece of work into the trace
// and the recording.
void Session::drain() {
  PanelHost& h = host();
  std::vector<TraceLine> lines;
  for (const BoundaryCall& c : h.trace().since(trace_mark_)) {
    if (c.var_id) seen_ids_.insert(c.var_id);
    bool sound = c.is(Call::PLAY_SOUND);
    if (sound) recorder_.sound_played(c.text);
    lines.push_back({0, sound ? LineKind::SOUND : LineKind::CALL, describe(c), 0, ""});
  }
  for (const PanelHost::SentEvent& e : h.events().since(events_mark_)) {
    recorder_.event_sent(e.id, e.value);
    lines.push_back({0, LineKind::EVENT,
                     "event " + hex(e.id) + " sent, value " + std::to_string(e.value), 0, ""});
  }
  trace_mark_ = h.trace().mark();
  events_mark_ = h.events().mark();
  if (!lines.empty()) live_.add_calls(std::move(lines));
}

HostView Session::view() const {
  const PanelHost& h = host();
  HostView v;
  v.vars = h.vars();
  if (!h.loaded()) return v;
  for (const ElementState& s : h.elements()) {
    if (s.element->element_type != ELEMENT_TYPE_ICON) continue;
    v.has_icon = true;
    v.icon = drawn_icon(h, s);
    break;
  }
  if (h.elements().size() > gauge::LAMP) {
    v.has_lamp = true;
    v.lamp = element_drawn(h, h.elements()[gauge::LAMP]);
  }
  return v;
}

void Session::publish(const std::string* fault, const std::string* load_error) {
  const PanelHost& h = host();
  HostView v = view();
  json s;
  s["module"] = options_.module_path;
  s["running"] = running_;
  s["night"] = h.night();
  s["failures"] = failures_json(h);
  std::map<uint32_t, double> shown;
  for (uint32_t id : seen_ids_) shown[id] = 0.0;
  for (const auto& [id, value] : v.vars) shown[id] = value;
  s["vars"] = vars_json(shown);
  s["icon"] = v.has_icon ? json(icon_name(v.icon < 0 ? -1 : v.icon)) : json(nullptr);
  s["lamp"] = v.has_lamp ? json(v.lamp ? "shown" : "hidden") : json(nullptr);
  live_.set_panel(std::move(s), fault, load_error);
  if (h.loaded()) {
    live_.set_frame(h.canvas(), frame_count_);
  } else {
    live_.clear_frame();
  }
  live_.changed();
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
  // What the action changed is drawn at once, and goes to the pages with
  // the answer, rather than at the next frame's turn; the frames then go on
  // at their pace from there.
  if (running_ && host().loaded()) {
    run_frame();
    current_->thread->ran(0);
  } else {
    publish();
  }
  // A copy of the recording for when the module thread cannot answer (it
  // hung): GET /scenario asks the thread for the recording as it stands.
  // Written out at most twice a second, as a long session makes it long.
  auto now = Clock::now();
  if (now - scenario_kept_ >= std::chrono::milliseconds(500)) {
    scenario_kept_ = now;
    live_.set_scenario(recorder_.text(view()));
  }
  return {200, std::move(body)};
}

Reply Session::click(int x, int y, PanelHost::MouseButton button) {
  json s = live_.state();
  std::string fault = s.value("fault", std::string());
  int width = s.value("width", 0), height = s.value("height", 0);
  if (!fault.empty()) return error_reply(409, "the module is not running: " + fault);
  if (width == 0) return error_reply(409, "no frame has been drawn yet");
  if (x < 0 || y < 0 || x >= width || y >= height)
    return error_reply(400, "the point (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is off the gauge, which is " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels");
  return on_module([=, this]() -> Reply {
    if (!running_ || !host().loaded()) return refused();
    PanelHost& h = host();
    drain();  // the frames before: their events are not the click's
    recorder_.action(std::string("click ") + button_name(button) + " " + std::to_string(x) + " " +
                         std::to_string(y),
                     view());
    const std::map<uint32_t, double> before = h.vars();
    json body;
    json sounds = json::array(), events = json::array();
    auto collect = [&] {
      for (const BoundaryCall& c : h.trace().since(trace_mark_)) {
        if (c.is(Call::PLAY_SOUND)) sounds.push_back(c.text);
      }
      for (const auto& e : h.events().since(events_mark_))
        events.push_back({{"id", hex(e.id)}, {"value", e.value}});
    };
    try {
      PanelHost::ClickResult r = h.click({x, y}, button, 1);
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
      body["fault"] = live_.fault();
      return {200, body};
    }
    collect();
    body["point"] = {{"x", x}, {"y", y}};
    body["sounds"] = sounds;
    body["events"] = events;
    body["vars"] = vars_json(changed(before, h.vars()));
    return acted(std::move(body));
  });
}

Reply Session::set_vars(const std::vector<std::pair<uint32_t, double>>& vars) {
  return on_module([=, this]() -> Reply {
    PanelHost& h = host();
    size_t added = 0;
    for (const auto& [id, value] : vars) added += h.vars().count(id) == 0;
    if (h.vars().size() + added > MAX_VARIABLES)
      return error_reply(
          400, "/vars: the host keeps at most " + std::to_string(MAX_VARIABLES) + " variables");
    drain();
    for (const auto& [id, value] : vars) {
      if (running_) recorder_.action("set " + hex(id) + " " + scenario_number(value), view());
      h.set_var(id, value);
      seen_ids_.insert(id);
    }
    return acted({{"vars", vars_json(h.vars())}});
  });
}

Reply Session::set_night(bool on) {
  return on_module([=, this]() -> Reply {
    drain();
    if (running_) recorder_.action(on ? "night" : "day", view());
    host().set_night(on);
    return acted({{"night", on}});
  });
}

Reply Session::set_failure(uint32_t key, bool active) {
  return on_module([=, this]() -> Reply {
    drain();
    if (running_)
      recorder_.action(std::string(active ? "fail " : "repair ") + failure_name(key), view());
    host().set_failure(key, active);
    return acted({{"failures", failures_json(host())}});
  });
}

Reply Session::restart() { return start_over(false); }
Reply Session::reset() { return start_over(true); }

// A new module thread, and the module loaded afresh on it: with the state
// the host had, or (clean) none.
Reply Session::start_over(bool clean) {
  std::lock_guard<std::mutex> restarting(restart_mutex_);
  if (stopping_) return error_reply(503, "the server is stopping");
  std::shared_ptr<Worker> old = worker();
  std::unique_ptr<PanelHost> keeper;
  auto wait = std::chrono::milliseconds((options_.timeout_ms ? options_.timeout_ms : 10000) + 2000);
  if (old && !old->thread->hung) {
    old->thread->post([this] { take_down(); });
    old->thread->stop(wait);
  }
  if (old && old->thread->ended()) {
    keeper = std::move(old->host);  // unloaded: it only holds the state now
  } else if (old) {
    // Its thread is stuck inside the module: leave the thread, the host and
    // the loaded copy behind, never to be unloaded. When the watchdog
    // suspended the thread, it also withdrew that host from the services,
    // so a new host can load; a thread stuck with no watchdog to stop it
    // keeps its host, and the new one's load reports that one is loaded.
    // The new host is told the state the stuck one holds.
    old->thread->abandon();
    abandoned_.push_back(old);
    keeper = std::make_unique<PanelHost>();
    tell(*old->host, *keeper);
    current_ = nullptr;
    running_ = false;
    last_good_.reset();
  }
  if (clean) keeper.reset();
  std::shared_ptr<Worker> w = new_worker(std::move(keeper));
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker_ = w;
  }
  Reply r = on_module([this, clean] {
    if (clean) {
      seen_ids_.clear();
      live_.add(LineKind::NOTICE,
                "Reset: no variables, day, no failures; the module loaded afresh.", "good");
    }
    load_first();
    return Reply{};
  });
  if (r.status != 200) return r;
  return {200, state()};
}

std::string Session::scenario() const {
  Reply r = on_module([this]() -> Reply { return {200, json(recorder_.text(view()))}; });
  if (r.status == 200) return r.body.get<std::string>();
  return live_.scenario();
}

}  // namespace panelhost::viewer

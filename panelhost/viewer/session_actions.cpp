// The session's actions, each run on the module thread: a click, variables
// set, the lighting, a failure; and the recording they make.
#include <chrono>

#include "live_json.h"
#include "script/words.h"
#include "session.h"
#include "support/host_error.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Variables set by hand; a script cannot grow the table without end.
constexpr size_t MAX_VARIABLES = 4096;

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

Reply Session::acted(json body) {
  drain();
  // What the action changed is drawn at once, and goes to the pages with
  // the answer, rather than at the next frame's turn; the frames then go on
  // at their pace from there.
  if (running_ && host().loaded()) {
    run_frame();
    // A thread of its own: its next frame a period from now. A shared one's
    // frames are the window's.
    if (!options_.share) current_->thread()->ran(0);
  } else {
    publish();
  }
  // What that frame shows, which /state may already have moved past.
  if (running_ && host().loaded()) {
    body["frame_count"] = frame_count_;
    const HostView v = view();
    put_shown(body, v.has_icon ? std::optional<int>(v.icon) : std::nullopt,
              v.has_lamp ? std::optional<bool>(v.lamp) : std::nullopt);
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
  const Status s = live_.status();
  const int width = s.width, height = s.height;
  if (!s.fault.empty()) return error_reply(409, "the module is not running: " + s.fault);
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
      PanelHost::ClickResult r = h.click({x, y}, button, options_.drawn);
      body["region"] = r.region;
      body["background"] = {{"x", r.point.x}, {"y", r.point.y}};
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
    return acted({{"failures", failure_names(host())}});
  });
}

std::string Session::scenario() const {
  std::shared_ptr<Worker> w = worker();
  if (w && !thread_of(*w)->hung) {
    std::string why;
    try {
      auto text = std::make_shared<std::optional<std::string>>();
      std::optional<Reply> r = run_on(
          w,
          [this, text] {
            *text = recorder_.text(view());
            return Reply{};
          },
          call_wait(), why);
      if (r && *text) return **text;
    } catch (const std::exception&) {
    }
  }
  return live_.scenario();
}

}  // namespace panelhost::viewer

#include "observe.h"

#include <windows.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "compare.h"
#include "core/panel_host.h"
#include "core/panel_state.h"
#include "faults.h"
#include "observe_common.h"
#include "script/explore.h"
#include "script/scenario.h"
#include "script/trace_names.h"
#include "script/words.h"
#include "support/dib.h"
#include "support/numbers.h"

namespace panelhost::diff {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Pictures: each state preview shows, from a fresh start.

void emit_frame(std::ostream& out, const std::string& where, const Frame& frame) {
  emit(out, {{"t", "picture"},
             {"where", where},
             {"width", frame.width},
             {"height", frame.height},
             {"rgba", to_hex(reinterpret_cast<const uint8_t*>(frame.pixels.data()),
                             frame.pixels.size() * sizeof(Rgba))}});
}

// The module's gauges a layer observes: the one the options name, or each
// of Linkage's list; and the words a gauge's observations are named with,
// "" for the first and `gauge "NAME", ` for any other, so that the first
// gauge of a module reads as a module of one gauge does.
std::vector<std::string> observed_gauges(const std::string& module, const Options& o,
                                         const HostOptions& options) {
  if (!o.gauge.empty()) return {o.gauge};
  return gauge_names(module, options);
}

HostOptions for_gauge(HostOptions options, const std::string& gauge) {
  options.gauge = gauge;
  return options;
}

void observe_pictures(const std::string& module, const Options& o, const HostOptions& options,
                      std::ostream& out) {
  std::vector<std::string> gauges = observed_gauges(module, o, options);
  for (size_t g = 0; g < gauges.size(); ++g) {
    const HostOptions gauge_options = for_gauge(options, gauges[g]);
    const std::string prefix = g ? gauge_file_prefix(gauges[g]) : "";
    for (const ShownState& state : states_worth_showing(explore_gauge(module, gauge_options))) {
      const std::string name = prefix + state.file;
      PanelHost host(gauge_options);
      host.load(module);
      std::optional<FaultText> fault = faulting(module, [&] {
        set_state(host, state.state);
        host.start();
        host.frame();
        emit_frame(out, name, host.canvas());
        host.kill();
      });
      if (fault) emit(out, {{"t", "fault"}, {"where", name}, {"fault", fault_json(*fault)}});
    }
  }
}

// ---------------------------------------------------------------------------
// Behaviour: sessions of steps, everything that crossed the boundary in
// each.

// What a service read of the module's records, at the moment it read them.
std::string read_at_install(const ElementState& s) {
  const char* kind = element_type_name(s.element->element_type);
  std::string text = (kind ? kind : "type " + std::to_string(s.element->element_type)) +
                     ", bitmap " + hex(s.element->resource_id);
  if (s.element->element_type == ELEMENT_TYPE_ICON)
    text += ", " + std::to_string(s.images.size()) + " icons";
  return text;
}

std::string read_at_update(const ElementState& s) {
  std::string text = s.flags_at_update & IMAGE_HIDDEN ? "hidden" : "shown";
  if (s.element->element_type == ELEMENT_TYPE_ICON)
    text += s.current_icon < 0 ? ", no icon" : ", icon " + std::to_string(s.current_icon);
  return text;
}

class Session {
 public:
  Session(const std::string& module, const HostOptions& options, std::ostream& out,
          std::string name)
      : module_(module), host_(reading(options)), out_(out), name_(std::move(name)) {}

  // Runs the session's commands, each a step; "start" and "kill" around
  // them. A fault ends the session at its step.
  void run(const std::vector<ScenarioCommand>& commands) {
    host_.load(module_);
    names_.learn(host_);
    if (!step("start", [&] { host_.start(); })) return;
    for (const ScenarioCommand& c : commands) {
      if (c.is_expectation() || c.kind == ScenarioCommand::RENDER) continue;
      if (!step(c.text, [&] { act_on(host_, c, drawn_); })) return;
    }
    step("kill", [&] { host_.kill(); });
  }

 private:
  HostOptions reading(HostOptions options) {
    options.on_read = [this](Call service) { note_read(service); };
    return options;
  }

  // Each read in its step, by the service, which of its calls in the step,
  // the record by name, and what was read.
  void note_read(Call service) {
    const int nth = ++reads_of_[service];
    auto read = [&](const std::string& of, const std::string& value) {
      reads_.push_back({{"call", call_name(service)}, {"n", nth}, {"of", of}, {"read", value}});
    };
    auto name = [&](const ElementState& s) { return names_.word(uint32_t(uintptr_t(s.element))); };
    switch (service) {
      case Call::ELEMENT_LIST_INSTALL:
        for (const ElementState& s : host_.elements()) read(name(s), read_at_install(s));
        break;
      case Call::ELEMENT_LIST_UPDATE:
        for (const ElementState& s : host_.elements()) {
          if (s.updated) read(name(s), read_at_update(s));
        }
        break;
      case Call::MOUSE_LIST_INSTALL: {
        const PIXPOINT* size = host_.mouse_size_at_install();
        read("the mouse list's size",
             size ? std::to_string(size->x) + " x " + std::to_string(size->y)
                  : "none it could read");
        break;
      }
      default:
        break;
    }
  }

  template <typename F>
  bool step(const std::string& what, F&& body) {
    Log<BoundaryCall>::Mark calls_from = host_.trace().mark();
    Log<PanelHost::SentEvent>::Mark events_from = host_.events().mark();
    reads_ = json::array();
    reads_of_.clear();
    std::optional<FaultText> fault = faulting(module_, body);
    names_.learn(host_);
    json calls = json::array(), sounds = json::array(), events = json::array();
    auto made = host_.trace().since(calls_from);
    // A step of more calls than the trace keeps (thousands of frames) is
    // compared by those it kept, and says so.
    uint64_t lost = host_.trace().mark() - calls_from - made.size();
    if (lost) calls.push_back(std::to_string(lost) + " earlier calls not kept");
    for (const BoundaryCall& c : made) {
      names_.learn_var(c);
      calls.push_back(names_.call(c));
      if (c.is(Call::PLAY_SOUND)) sounds.push_back(c.text);
    }
    for (const PanelHost::SentEvent& e : host_.events().since(events_from))
      events.push_back(hex(e.id) + " value " + std::to_string(e.value));
    json vars = json::object();
    for (const auto& [id, value] : host_.vars()) vars[hex(id)] = number_text(value);
    const Frame& frame = host_.canvas();
    uint64_t id = digest_of(frame);
    if (!frame.pixels.empty() && frames_.insert(id).second) emit_frame(out_, hex(id), frame);
    json line = {{"t", "step"},      {"session", name_},
                 {"step", ++steps_}, {"what", what},
                 {"calls", calls},   {"reads", reads_},
                 {"events", events}, {"sounds", sounds},
                 {"vars", vars},     {"frame", frame.pixels.empty() ? "" : hex(id)}};
    if (fault) line["fault"] = fault_json(*fault);
    emit(out_, line);
    return !fault;
  }

  // The frame's digest, worked out again only when its pixels changed
  // since the last step's (most steps draw the same picture again).
  uint64_t digest_of(const Frame& frame) {
    if (last_frame_.width != frame.width || last_frame_.height != frame.height ||
        memcmp(last_frame_.pixels.data(), frame.pixels.data(),
               frame.pixels.size() * sizeof(Rgba)) != 0) {
      last_frame_ = frame;
      last_digest_ = frame_digest(frame);
    }
    return last_digest_;
  }

  const std::string& module_;
  PanelHost host_;
  std::ostream& out_;
  std::string name_;
  AddressNames names_;
  DrawnSize drawn_;
  int steps_ = 0;
  std::set<uint64_t> frames_;
  Frame last_frame_;
  uint64_t last_digest_ = frame_digest(Frame());
  json reads_ = json::array();
  std::map<Call, int> reads_of_;
};

void observe_behaviour(const std::string& module, const Options& o, const HostOptions& options,
                       std::ostream& out) {
  // A module that does not load at all is trouble, not a difference.
  std::vector<std::string> gauges = observed_gauges(module, o, options);
  emit(out, {{"t", "loaded"}});
  // Each scenario drives the gauge it names, else the first observed.
  for (const std::string& path : o.scenarios) {
    Scenario s = read_scenario(path);
    std::string gauge = scenario_gauge(s, o.gauge);
    if (gauge.empty()) gauge = gauges[0];
    size_t g = size_t(std::find(gauges.begin(), gauges.end(), gauge) - gauges.begin());
    std::string name = g && g < gauges.size() ? gauge_prefix(gauge) + s.name : s.name;
    Session(module, for_gauge(options, gauge), out, name).run(s.commands);
  }
  // And each gauge its own random session, from what it works with.
  for (size_t g = 0; g < gauges.size(); ++g) {
    const HostOptions gauge_options = for_gauge(options, gauges[g]);
    std::vector<ScenarioCommand> steps =
        random_session(o.seed, o.operations, explore_gauge(module, gauge_options));
    Session(module, gauge_options, out, (g ? gauge_prefix(gauges[g]) : "") + "random session")
        .run(steps);
  }
}

}  // namespace

std::string gauge_prefix(const std::string& gauge) { return "gauge \"" + gauge + "\", "; }

std::string gauge_file_prefix(const std::string& gauge) {
  std::string s = gauge;
  for (char& c : s) {
    if (!isalnum(uint8_t(c)) && c != '-' && c != '_') c = '_';
  }
  return s + ".";
}

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::RECORDS:
      return "records";
    case Layer::PICTURES:
      return "pictures";
    default:
      return "behaviour";
  }
}

void observe(Layer layer, const std::string& module, const Options& options,
             const HostOptions& host_options_given, std::ostream& out) {
  // The watchdog ends this process when a call does not return: its hang,
  // as a value, is the last line; then the given on_hang, the process's
  // last word.
  HostOptions host_options = host_options_given;
  host_options.on_hang = [&out, then = host_options_given.on_hang](const Fault& hang) {
    json line = fault_record(hang);
    line["t"] = "hang";
    emit(out, line);
    if (then) then(hang);
  };
  switch (layer) {
    case Layer::RECORDS:
      observe_records(module, options.gauge, host_options, out);
      break;
    case Layer::PICTURES:
      observe_pictures(module, options, host_options, out);
      break;
    case Layer::BEHAVIOUR:
      observe_behaviour(module, options, host_options, out);
      break;
  }
  emit(out, {{"t", "end"}});
}

}  // namespace panelhost::diff

/*
 * Plays a parsed scenario on a host and collects the expectations that were not met. run_scenario
 * feeds the commands in order to a Runner, which lets act_on do those that change the host, writes
 * the picture for `render` itself and sends expectations to check. Runner splits the run into
 * steps: marks into the host's event log and trace show where to read from, so events and sounds
 * are judged for the current step, while variables, lamp and icon are read from the host as it
 * stands.
 */
#include <cmath>
#include <string>
#include <vector>

#include "core/drawn_size.h"
#include "core/last_frame.h"
#include "model/our_gauge.h"
#include "scenario.h"
#include "support/numbers.h"
#include "support/png.h"
#include "words.h"

namespace panelhost {
namespace {

using Kind = ScenarioCommand::Kind;

std::string number(double v) { return number_text(v); }

std::string times(size_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

// NaN is unequal to itself, so the second half is what lets an expected nan be met. There is no
// tolerance: other values must compare equal.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

class Runner {
 public:
  // Starting a step here sets both marks, so events and sounds from before the first command are
  // not counted.
  Runner(PanelHost& host, DrawnSize pictures) : host_(host), pictures_(pictures) { start_step(); }

  void run(const ScenarioCommand& c) {
    // Reads checking_ before the next line overwrites it. In click, frames, expect, expect, click,
    // both expectations share the first step and the last click opens a new one. `render` counts
    // as acting here.
    if (!c.is_expectation() && checking_) start_step();
    checking_ = c.is_expectation();
    if (c.kind == Kind::RENDER) {
      write_png(draw_at(host_.canvas(), pictures_), c.name);
    } else if (!act_on(host_, c, clicks_, [this] { keep_sounds(); })) {
      check(c);
    }
    // act_on has already updated clicks_. The two are kept apart because pictures_ may start at a
    // size the caller chose.
    if (c.kind == Kind::SCALE || c.kind == Kind::SIZE) pictures_ = c.size;
  }

  ScenarioResult result;

 private:
  void start_step() {
    events_from_ = host_.events().mark();
    // Collecting first moves the trace mark past the old step's calls, and clearing then drops
    // them; the other way round, sounds not yet collected would count for the new step.
    keep_sounds();
    sounds_.clear();
  }

  // A step needs only the sounds from the host's trace; keeping just those
  // holds a long run of frames to a constant size.
  void keep_sounds() {
    for (const BoundaryCall& c : host_.trace().since(trace_mark_)) {
      if (c.is(Call::PLAY_SOUND)) sounds_.push_back(c.text);
    }
    trace_mark_ = host_.trace().mark();
  }

  // Counts the expectation whether met or not; a failed one is noted and does not stop the run.
  void outcome(const ScenarioCommand& c, bool met, std::string expected, std::string actual) {
    ++result.expectations;
    if (!met) result.failures.push_back({c.line, std::move(expected), std::move(actual)});
  }

  std::vector<PanelHost::SentEvent> step_events() const {
    auto step = host_.events().since(events_from_);
    return {step.begin(), step.end()};
  }

  std::vector<std::string> step_sounds() {
    // act_on calls back only after clicks and frames, so this picks up whatever other commands
    // left in the trace.
    keep_sounds();
    return sounds_;
  }

  // Lists all the events of the step, not just those that matched, so a wrong id or count can be
  // seen from the message.
  static std::string describe(const std::vector<PanelHost::SentEvent>& events) {
    if (events.empty()) return "no event was sent";
    std::string s = "sent ";
    for (size_t i = 0; i < events.size(); ++i) {
      if (i) s += ", ";
      s += hex(events[i].id) + " (value " + std::to_string(events[i].value) + ")";
    }
    return s;
  }

  static std::string describe(const std::vector<std::string>& sounds) {
    if (sounds.empty()) return "no sound was played";
    std::string s = "played ";
    for (size_t i = 0; i < sounds.size(); ++i) s += (i ? ", \"" : "\"") + sounds[i] + "\"";
    return s;
  }

  void check(const ScenarioCommand& c) {
    switch (c.kind) {
      case Kind::EXPECT_VAR: {
        double v = host_.var(c.id);
        outcome(c, same_value(v, c.value), "var " + hex(c.id) + " = " + number(c.value),
                "it is " + number(v));
        break;
      }
      case Kind::EXPECT_EVENT:
      case Kind::EXPECT_NO_EVENT: {
        std::vector<PanelHost::SentEvent> events = step_events();
        size_t n = 0;
        for (const auto& e : events) {
          // Adds 1 for a match. A condition the command did not give holds for each event, so
          // `expect no event` without an ID counts them all.
          n += (!c.has_id || e.id == c.id) && (!c.has_value || double(e.value) == c.value);
        }
        std::string what = c.has_id ? "event " + hex(c.id) : "any event";
        if (c.has_value) what += " with value " + number(c.value);
        if (c.kind == Kind::EXPECT_NO_EVENT) {
          outcome(c, n == 0, "no " + what, describe(events));
        } else if (c.count) {
          // An exact count: with `times 2`, three matching events fail just as one does.
          outcome(c, n == size_t(c.count), what + " sent " + times(size_t(c.count)),
                  describe(events));
        } else {
          outcome(c, n > 0, what + " sent", describe(events));
        }
        break;
      }
      case Kind::EXPECT_SOUND:
      case Kind::EXPECT_NO_SOUND: {
        std::vector<std::string> sounds = step_sounds();
        size_t n = 0;
        for (const auto& s : sounds) n += c.name.empty() || s == c.name;
        std::string what = c.name.empty() ? "a sound" : "sound \"" + c.name + "\"";
        if (c.kind == Kind::EXPECT_NO_SOUND) {
          outcome(c, n == 0, "no sound", describe(sounds));
        } else if (c.count) {
          outcome(c, n == size_t(c.count), what + " played " + times(size_t(c.count)),
                  describe(sounds));
        } else {
          outcome(c, n > 0, what + " played", describe(sounds));
        }
        break;
      }
      case Kind::EXPECT_LAMP: {
        const std::string expected = std::string("lamp ") + (c.shown ? "shown" : "hidden");
        // A chain too short to have a lamp becomes a failed expectation, and the run goes on.
        if (host_.elements().size() < 3) {
          outcome(c, false, expected, "the element chain has no third element");
          break;
        }
        bool shown = element_drawn(host_, host_.elements()[gauge::LAMP]);
        outcome(c, shown == c.shown, expected,
                std::string("the last frame ") + (shown ? "shows it" : "does not show it"));
        break;
      }
      case Kind::EXPECT_ICON: {
        const ElementState* icon = first_icon(host_);
        if (!icon) {
          outcome(c, false, "icon " + icon_name(c.icon), "the element chain has no icon");
          break;
        }
        int drawn = drawn_icon(host_, *icon);
        outcome(c, drawn == c.icon, "icon " + icon_name(c.icon),
                "the last frame shows icon " + icon_name(drawn));
        break;
      }
      default:
        break;
    }
  }

  PanelHost& host_;
  DrawnSize pictures_;  // what render draws at
  DrawnSize clicks_;    // what clicks are in
  bool checking_ = false;
  // Stays put for the whole step, unlike trace_mark_, which moves on with each collection.
  Log<PanelHost::SentEvent>::Mark events_from_ = 0;
  Log<BoundaryCall>::Mark trace_mark_ = 0;
  std::vector<std::string> sounds_;  // played in the current step
};

}  // namespace

// `size` is both read and written: SCALE and SIZE only store into it, and later clicks pass it to
// the host.
bool act_on(PanelHost& host, const ScenarioCommand& c, DrawnSize& size,
            const std::function<void()>& after_each) {
  switch (c.kind) {
    case Kind::SET:
      host.set_var(c.id, c.value);
      return true;
    case Kind::CLICK:
      host.click(c.point, c.button, size);
      if (after_each) after_each();
      return true;
    case Kind::FRAMES:
      for (int i = 0; i < c.count; ++i) {
        host.frame();
        if (after_each) after_each();
      }
      return true;
    case Kind::SCALE:
    case Kind::SIZE:
      size = c.size;
      return true;
    case Kind::FAIL:
    case Kind::REPAIR:
      host.set_failure(c.id, c.kind == Kind::FAIL);
      return true;
    case Kind::DAY:
    case Kind::NIGHT:
      host.set_night(c.kind == Kind::NIGHT);
      return true;
    default:
      return false;
  }
}

ScenarioResult run_scenario(PanelHost& host, const Scenario& scenario,
                            const std::function<void(const ScenarioCommand&)>& on_command,
                            DrawnSize pictures) {
  Runner runner(host, pictures);
  for (const ScenarioCommand& c : scenario.commands) {
    if (on_command) on_command(c);
    std::string at = scenario.name + ":" + std::to_string(c.line) + ": ";
    // Puts the script's position in front and keeps the exception's type, so a caller can still
    // tell the two apart. The results collected so far go with the runner when this throws.
    try {
      runner.run(c);
    } catch (const CommandError& e) {
      throw CommandError(at + e.what());
    } catch (const HostError& e) {
      throw HostError(at + e.what());
    }
  }
  return runner.result;
}

}  // namespace panelhost

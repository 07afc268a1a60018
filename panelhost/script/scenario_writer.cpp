/*
 * Writes a live session down as a scenario that can be replayed to check for the same results.
 * begin records the starting state; each action first closes the step before it with expectations,
 * then opens a new step and adds its own line. close_step derives the expectations from what was
 * collected during the step and from the variables that changed since its start. text adds the
 * closing of the open step to its output without ending that step.
 */
#include "scenario_writer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "support/numbers.h"
#include "words.h"

namespace panelhost {
namespace {

// `frames` takes at most this many at once.
constexpr long long MAX_FRAMES_PER_LINE = 1000000;

// Stricter than ==: 0.0 and -0.0 differ. Two NaNs are the same, so a variable that stays NaN is
// not taken as changed.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// A sound name the scenario can hold as one word.
bool one_word(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == '#' || std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string times(size_t n) { return " times " + std::to_string(n); }

}  // namespace

std::string scenario_number(double v) { return number_text(v); }

void Recorder::begin(const std::string& module, const std::map<uint32_t, double>& vars, bool night,
                     const std::set<uint32_t>& failures, DrawnSize drawn) {
  lines_.clear();
  lines_.push_back("# A session recorded by panelhost serve on " + module + ".");
  lines_.push_back("# Replay it with: panelhost run MODULE.gau THIS_FILE.txt");
  frames_ = 0;
  drawn_ = false;
  // Starts from no known variables, so the closing of this first step states each variable then in
  // the view.
  open_step({});
  if (drawn.width > 0)  // serve draws at a size in pixels, or at the natural one
    lines_.push_back("size " + std::to_string(drawn.width) + " " + std::to_string(drawn.height));
  for (const auto& [id, value] : vars) {
    if (!same(value, 0.0)) lines_.push_back("set " + hex(id) + " " + scenario_number(value));
  }
  if (night) lines_.push_back("night");
  for (uint32_t key : failures) {
    lines_.push_back("fail " + failure_name(key));
  }
}

void Recorder::open_step(const std::map<uint32_t, double>& vars) {
  step_open_ = true;
  vars_at_start_ = vars;
  frames_ = 0;
  events_.clear();
  sounds_.clear();
}

// `now` must be the state before `command` takes effect: it closes the previous step and is the
// baseline of the new one.
void Recorder::action(const std::string& command, const HostView& now) {
  if (step_open_) {
    std::vector<std::string> closing = close_step(now);
    lines_.insert(lines_.end(), closing.begin(), closing.end());
  }
  open_step(now.vars);
  lines_.push_back(command);
}

std::vector<std::string> Recorder::close_step(const HostView& now) const {
  std::vector<std::string> out;
  // 2500000 frames become lines of 1000000, 1000000 and 500000; zero frames write none.
  for (long long left = frames_; left > 0; left -= MAX_FRAMES_PER_LINE)
    out.push_back("frames " + std::to_string(std::min(left, MAX_FRAMES_PER_LINE)));

  // Events, by id and value, each with its count.
  std::map<std::pair<uint32_t, uint32_t>, size_t> events;
  for (const auto& e : events_) ++events[{e.id, e.value}];
  if (events.empty()) out.push_back("expect no event");
  for (const auto& [key, n] : events)
    out.push_back("expect event " + hex(key.first) + " value " + std::to_string(key.second) +
                  times(n));

  std::map<std::string, size_t> sounds;
  bool all_words = true;
  for (const auto& s : sounds_) {
    ++sounds[s];
    all_words = all_words && one_word(s);
  }
  if (sounds_.empty()) {
    out.push_back("expect no sound");
  } else if (!all_words) {
    // One name that cannot stand as a word makes the whole step fall back to a total over all its
    // sounds.
    out.push_back("expect sound" + times(sounds_.size()));
  } else {
    for (const auto& [name, n] : sounds) out.push_back("expect sound " + name + times(n));
  }

  for (const auto& [id, value] : now.vars) {
    auto before = vars_at_start_.find(id);
    double was = before == vars_at_start_.end() ? 0.0 : before->second;
    if (!same(was, value) || before == vars_at_start_.end())
      out.push_back("expect var " + hex(id) + " " + scenario_number(value));
  }
  // parse_scenario refuses icon and lamp expectations ahead of the first `frames`, so they are
  // held back until something has been drawn.
  if (drawn_) {
    if (now.has_icon) out.push_back("expect icon " + icon_name(now.icon));
    if (now.has_lamp) out.push_back(std::string("expect lamp ") + (now.lamp ? "shown" : "hidden"));
  }
  return out;
}

std::string Recorder::text(const HostView& now) const {
  std::ostringstream s;
  for (const auto& line : lines_) s << line << "\n";
  if (step_open_) {
    for (const auto& line : close_step(now)) s << line << "\n";
  }
  return s.str();
}

}  // namespace panelhost

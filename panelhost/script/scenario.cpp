/*
 * Turns the text of a scenario into a list of commands ready to run, without touching a host.
 * parse_scenario strips each line of its comment and outer spaces, splits it into words, deals
 * with `gauge` itself and hands the rest to parse_line, which passes `expect` lines on to
 * parse_expectation. Line carries the words together with the script's name and line number, so
 * that its checks can throw a CommandError that says where the trouble is. Rules that depend on
 * earlier lines, such as drawing before looking, are kept in parse_scenario, as parse_line sees
 * one line at a time.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/drawn_size.h"
#include "support/encoding.h"
#include "support/numbers.h"
#include "support/whole_file.h"
#include "words.h"

namespace panelhost {
namespace {

using Kind = ScenarioCommand::Kind;
using MouseButton = PanelHost::MouseButton;

// Bounds both `frames N` and the count after `times`.
constexpr int MAX_FRAMES = 1000000;

// One line of a script being parsed: its words, and errors that name it.
struct Line {
  // Held by reference, so a Line must not outlive the name it was made with.
  const std::string& scenario;
  int number;
  std::vector<std::string> words;

  [[noreturn]] void fail(const std::string& reason) const {
    throw CommandError(scenario + ":" + std::to_string(number) + ": " + reason);
  }
  // The count takes in the command word itself: `set 0x350 1` is three words. The helpers below
  // index `words` without a check of their own, so a caller establishes the length first, here or
  // by hand.
  void want(size_t count, const char* form) const {
    if (words.size() != count) fail(std::string("the form is: ") + form);
  }
  uint32_t id(size_t at, const char* what) const {
    std::optional<uint32_t> v = parse_u32(words[at]);
    if (!v) fail("'" + words[at] + "' is not " + what + " (such as 0x350 or 848)");
    return *v;
  }
  double value(size_t at) const {
    std::optional<double> v = parse_double(words[at]);
    if (!v) fail("'" + words[at] + "' is not a number");
    return *v;
  }
  // Both ends are allowed values. Text that is no integer and an integer out of range get the same
  // message.
  int whole(size_t at, int low, int high, const char* what) const {
    std::optional<int> v = parse_int(words[at]);
    if (!v || *v < low || *v > high)
      fail(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not '" + words[at] + "'");
    return *v;
  }
  int coordinate(size_t at) const {
    std::optional<int> v = parse_int(words[at]);
    if (!v) fail("'" + words[at] + "' is not a whole number of pixels");
    return *v;
  }
  uint32_t failure(size_t at) const {
    std::optional<uint32_t> v = parse_failure(words[at]);
    if (!v) fail("unknown failure '" + words[at] + "' (" + FAILURE_FORMS + ")");
    return *v;
  }
};

// Letter case is ignored, and at least one character must stand before the extension: `a.PNG`
// passes, a bare `.png` has only four characters and does not.
bool ends_with_png(const std::string& path) {
  if (path.size() < 5) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

// "event ID [value V] [times N]" and "sound [NAME] [times N]": the optional
// words after the subject.
void parse_options(const Line& l, size_t from, ScenarioCommand& c, bool takes_value) {
  // Takes the words in pairs, a keyword and its number: `expect event 0x10 value 3 times 2` with
  // `from` 3 visits words 3 and 5. The pairs may come in either order.
  for (size_t i = from; i < l.words.size(); i += 2) {
    const std::string& w = l.words[i];
    if (w != "times" && !(w == "value" && takes_value))
      l.fail("unexpected '" + w + "'" +
             (takes_value ? " (value V or times N may follow)" : " (times N may follow)"));
    if (i + 1 >= l.words.size()) l.fail("'" + w + "' needs a number after it");
    if (w == "times") {
      // Zero passes the range check only to be refused with a better hint below: a stored count of
      // 0 means "at least once", the opposite of what was written.
      c.count = l.whole(i + 1, 0, MAX_FRAMES, "times");
      if (c.count == 0) l.fail("times 0: write 'expect no " + l.words[1] + "' instead");
    } else {
      c.value = l.value(i + 1);
      c.has_value = true;
    }
  }
}

void parse_expectation(const Line& l, ScenarioCommand& c) {
  const std::vector<std::string>& w = l.words;
  if (w.size() < 2) l.fail("expect what? (var, event, no event, sound, no sound, lamp, icon)");
  const std::string& what = w[1];
  if (what == "var") {
    l.want(4, "expect var ID VALUE");
    c.kind = Kind::EXPECT_VAR;
    c.id = l.id(2, "a variable id");
    c.value = l.value(3);
  } else if (what == "event") {
    if (w.size() < 3) l.fail("the form is: expect event ID [value V] [times N]");
    c.kind = Kind::EXPECT_EVENT;
    c.id = l.id(2, "an event id");
    c.has_id = true;
    parse_options(l, 3, c, true);
  } else if (what == "sound") {
    c.kind = Kind::EXPECT_SOUND;
    size_t from = 2;
    // For `expect sound times 2` the name stays empty, which matches any sound, and the options
    // are read from word 2; after a name they start at word 3.
    if (w.size() > 2 && w[2] != "times") c.name = w[from++];
    parse_options(l, from, c, false);
  } else if (what == "no") {
    if (w.size() >= 3 && w[2] == "event") {
      if (w.size() > 4) l.fail("the form is: expect no event [ID]");
      c.kind = Kind::EXPECT_NO_EVENT;
      if (w.size() == 4) {
        c.id = l.id(3, "an event id");
        // The id alone cannot tell one event from any event, as it is 0 when none was given.
        c.has_id = true;
      }
    } else if (w.size() >= 3 && w[2] == "sound") {
      l.want(3, "expect no sound");
      c.kind = Kind::EXPECT_NO_SOUND;
    } else {
      l.fail("the form is: expect no event [ID], or expect no sound");
    }
  } else if (what == "lamp") {
    l.want(3, "expect lamp shown|hidden");
    if (w[2] != "shown" && w[2] != "hidden")
      l.fail("the lamp is shown or hidden, not '" + w[2] + "'");
    c.kind = Kind::EXPECT_LAMP;
    c.shown = w[2] == "shown";
  } else if (what == "icon") {
    l.want(3, "expect icon nav|gps|none|N");
    c.kind = Kind::EXPECT_ICON;
    std::optional<int> icon = parse_icon(w[2]);
    if (!icon) l.fail("the icon is nav, gps, none or a number from 0 to 63, not '" + w[2] + "'");
    c.icon = *icon;
  } else {
    l.fail("cannot expect '" + what + "' (var, event, no event, sound, no sound, lamp, icon)");
  }
}

// Needs at least one word, which parse_scenario ensures by skipping empty lines, and `text` must
// begin with the command word, since `render` cuts its path out of it.
ScenarioCommand parse_line(const Line& l, const std::string& text) {
  ScenarioCommand c;
  c.line = l.number;
  c.text = text;
  const std::vector<std::string>& w = l.words;
  const std::string& command = w[0];
  if (command == "set") {
    l.want(3, "set ID VALUE");
    c.kind = Kind::SET;
    c.id = l.id(1, "a variable id");
    c.value = l.value(2);
  } else if (command == "click") {
    c.kind = Kind::CLICK;
    // A button's name is the button however many words follow: "click
    // left 83" lacks its Y rather than having a bad X.
    size_t at = 1;
    std::optional<MouseButton> button = w.size() > 1 ? parse_button(w[1]) : std::nullopt;
    // Four words leave room for a button and two coordinates, so an unknown first operand is then
    // called a bad button; with another count the complaint is about the coordinates.
    if (!button && w.size() == 4) l.fail("unknown button '" + w[1] + "' (left, right or middle)");
    if (button) {
      c.button = *button;
      at = 2;
    }
    // Cannot wrap below zero, as `at` is 2 only when a button word was found. `click left 83`
    // gives 3 - 2 = 1, hence a missing Y.
    const size_t given = w.size() - at;
    if (given < 2)
      l.fail(std::string(given ? "the Y is missing" : "the X and Y are missing") +
             " (click [left|right|middle] X Y)");
    if (given > 2) l.fail("unexpected '" + w[at + 2] + "' (click [left|right|middle] X Y)");
    c.point = {l.coordinate(at), l.coordinate(at + 1)};
  } else if (command == "frames") {
    l.want(2, "frames N");
    c.kind = Kind::FRAMES;
    c.count = l.whole(1, 1, MAX_FRAMES, "the number of frames");
  } else if (command == "render") {
    // The rest of the line is the path, spaces and all.
    c.kind = Kind::RENDER;
    if (w.size() < 2) l.fail("the form is: render FILE.png");
    // A second word exists by the check above, so the search finds a character. A `#` in the path
    // has already ended the line before this point.
    c.name = text.substr(text.find_first_not_of(" \t", command.size()));
    if (!ends_with_png(c.name))
      l.fail("render writes a PNG: '" + c.name + "' does not end in .png");
  } else if (command == "scale") {
    l.want(2, "scale N");
    c.kind = Kind::SCALE;
    c.count = l.whole(1, DrawnSize::MIN_SCALE, DrawnSize::MAX_SCALE, "the scale");
    c.size = DrawnSize::times(c.count);
  } else if (command == "size") {
    l.want(3, "size W H");
    c.kind = Kind::SIZE;
    std::optional<DrawnSize> size = parse_drawn_size(w[1], w[2]);
    if (!size) l.fail("a size is W H, " + drawn_size_range() + ", not '" + w[1] + " " + w[2] + "'");
    c.size = *size;
  } else if (command == "fail" || command == "repair") {
    l.want(2, command == "fail" ? "fail electrical|KEY" : "repair electrical|KEY");
    c.kind = command == "fail" ? Kind::FAIL : Kind::REPAIR;
    c.id = l.failure(1);
  } else if (command == "day" || command == "night") {
    l.want(1, command.c_str());
    c.kind = command == "day" ? Kind::DAY : Kind::NIGHT;
  } else if (command == "expect") {
    parse_expectation(l, c);
  } else {
    l.fail("unknown command '" + command +
           "' (gauge, set, click, frames, render, scale, size, fail, repair, day, night, "
           "expect)");
  }
  return c;
}

}  // namespace

Scenario parse_scenario(std::istream& in, const std::string& name) {
  Scenario scenario;
  scenario.name = name;
  bool drawn = false, sized = false;
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    if (number == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);  // a UTF-8 mark
    // Everything from the first `#` goes; without one, find gives npos and the whole line stays.
    // Trimming the end below also drops the carriage return of a CRLF file.
    std::string text = raw.substr(0, raw.find('#'));
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    text.erase(0, text.find_first_not_of(" \t"));
    Line line{name, number, {}};
    std::istringstream words(text);
    for (std::string w; words >> w;) line.words.push_back(w);
    if (line.words.empty()) continue;
    // "gauge NAME": which of the module's gauges the script drives, named
    // before anything it does.
    if (line.words[0] == "gauge") {
      if (line.words.size() < 2) line.fail("the form is: gauge NAME");
      if (!scenario.gauge.empty()) line.fail("the gauge is named once");
      if (!scenario.commands.empty())
        line.fail("the gauge is named before the first command that drives it");
      // The name is the rest of the line, so it may hold spaces.
      scenario.gauge = text.substr(text.find_first_not_of(" \t", line.words[0].size()));
      scenario.gauge_line = number;
      continue;
    }
    ScenarioCommand c = parse_line(line, text);
    // What a frame shows can be looked at only once one has been drawn.
    if (c.kind == Kind::FRAMES) drawn = true;
    // `size 300 200` then `click 5 5` is refused before any frames, but a `scale 2` between them
    // makes the click acceptable, as it clears the mark.
    if (c.kind == Kind::SIZE) sized = true;
    if (c.kind == Kind::SCALE) sized = false;
    if (!drawn &&
        (c.kind == Kind::RENDER || c.kind == Kind::EXPECT_LAMP || c.kind == Kind::EXPECT_ICON))
      line.fail("nothing has been drawn yet: run frames first");
    // A size in pixels scales the picture drawn, so there must be one.
    if (!drawn && sized && c.kind == Kind::CLICK)
      line.fail("nothing has been drawn yet to click at its size: run frames first");
    scenario.commands.push_back(std::move(c));
  }
  // getline ends the loop at the end of the input and on a read error alike; bad() tells the error
  // apart.
  if (in.bad()) throw CommandError(name + ": cannot read the scenario");
  return scenario;
}

// When neither side names a gauge the result is empty, which stands for the module's first.
std::string scenario_gauge(const Scenario& scenario, const std::string& option) {
  if (option.empty() || scenario.gauge.empty() || option == scenario.gauge)
    return option.empty() ? scenario.gauge : option;
  throw CommandError(scenario.name + ":" + std::to_string(scenario.gauge_line) +
                     ": the scenario drives the gauge \"" + scenario.gauge +
                     "\", and --gauge names \"" + option + "\"");
}

// False also for a file that cannot be opened or has fewer than two bytes, since the read then
// fails.
bool is_module_file(const std::string& path) {
  std::ifstream in(wide(path).c_str(), std::ios::binary);
  char mark[2] = {};
  return in.read(mark, 2) && mark[0] == 'M' && mark[1] == 'Z';
}

Scenario read_scenario(const std::string& path) {
  std::istringstream in(read_whole(path, "scenario"));
  // A module's bytes read as a line of nonsense; say what the file is.
  if (is_module_file(path)) throw CommandError(path + ": a module, not a scenario");
  return parse_scenario(in, path);
}

}  // namespace panelhost

// The viewer's recording: what a step becomes, and that every script it
// writes reads back as a scenario.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "script/scenario.h"
#include "script/scenario_writer.h"

namespace {

using panelhost::HostView;
using panelhost::Recorder;

// Feeds a Recorder by hand, without a running gauge, and compares the script it returns with the
// exact lines expected. A recording is opened with begin; action takes a command with the view
// before it, the events, sounds and frames that follow are reported one by one, and text closes
// the step with the view after it. The first test also parses each result, so the writer and the
// parser cannot drift apart unnoticed.
std::string after_header(const std::string& text) {
  // The two comment lines that open every recording.
  size_t at = text.find('\n', text.find('\n') + 1);
  return text.substr(at + 1);
}

TEST(Recorder, EachStepEndsWithWhatFollowedIt) {
  const struct {
    const char* what;
    std::function<void(Recorder&)> step;  // after the action "click left 83 20"
    HostView after;
    const char* expected;  // the step's lines, the action's included
  } cases[] = {
      {"nothing happened, nothing drawn",
       [](Recorder&) {},
       {},
       "click left 83 20\nexpect no event\nexpect no sound\n"},
      {"events counted by id and value, sounds by name, frames before",
       [](Recorder& r) {
         // Sent first, yet expected second: the lines come out in order of id, and the two equal
         // sends merge into one line with times 2.
         r.event_sent(0x10347, 0);
         r.sound_played("sound\\click.wav");
         r.event_sent(0x10347, 0);
         r.event_sent(0x10174, 1);
         r.sound_played("sound\\click.wav");
         r.frame_drawn();
         r.frame_drawn();
       },
       {{{0x350, 1.0}}, true, 1, true, false},
       "click left 83 20\nframes 2\nexpect event 0x10174 value 1 times 1\n"
       "expect event 0x10347 value 0 times 2\nexpect sound sound\\click.wav times 2\n"
       "expect var 0x350 1\nexpect icon gps\nexpect lamp hidden\n"},
      {"a sound name a script cannot hold as a word is counted, not named",
       [](Recorder& r) {
         // A space would split the name into two words and a # would start a comment, so both
         // sounds fall under one line that gives only their number.
         r.sound_played("my click.wav");
         r.sound_played("a#b");
       },
       {},
       "click left 83 20\nexpect no event\nexpect sound times 2\n"},
      {"a variable set back to its value is not a change; -0 and nan are",
       [](Recorder&) {},
       {{{0x0A, 1.0}, {0x301, -0.0}, {0x302, NAN}}, false, -1, false, false},
       "click left 83 20\nexpect no event\nexpect no sound\nexpect var 0x301 -0\n"
       "expect var 0x302 nan\n"},
      {"more frames than one line takes",
       [](Recorder& r) {
         // One frame past the 1000000 that the parser accepts on a line, so the count must be
         // split in two.
         for (int i = 0; i < 1000001; ++i) r.frame_drawn();
       },
       {{}, true, -1, false, false},
       "click left 83 20\nframes 1000000\nframes 1\nexpect no event\nexpect no sound\n"
       "expect icon none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    r.begin("m.gau", {}, false, {});
    HostView before;
    before.vars = {{0x0A, 1.0}, {0x301, 0.0}, {0x302, 0.0}};
    // The view passed here is the baseline: only variables that differ from it in the after view
    // get an expect line.
    r.action("click left 83 20", before);
    c.step(r);
    const std::string text = r.text(c.after);
    // Starts at the first click, leaving out whatever was written ahead of the action.
    EXPECT_EQ(after_header(text).substr(after_header(text).find("click")), c.expected);
    std::istringstream in(text);
    EXPECT_NO_THROW(panelhost::parse_scenario(in, "recorded.txt"));
  }
}

// A recording that begins on a module already set up replays from a
// freshly started one: its state becomes the first commands.
TEST(Recorder, BeginsWithTheStateItKept) {
  Recorder r;
  // 0x0A is 0 and gets no set line, though it is still expected at the end.
  const std::map<uint32_t, double> vars = {{0x350, 1.0}, {0x0A, 0.0}, {0x301, 0.5}};
  r.begin("m.gau", vars, true, {1, 7});
  r.frame_drawn();
  HostView now;
  now.vars = vars;
  // No action came before this, so there is no baseline and all three variables are expected, not
  // just changed ones.
  const std::string text = r.text(now);
  EXPECT_EQ(after_header(text),
            "set 0x301 0.5\nset 0x350 1\nnight\nfail electrical\nfail 0x7\nframes 1\n"
            "expect no event\nexpect no sound\nexpect var 0xa 0\nexpect var 0x301 0.5\n"
            "expect var 0x350 1\n");
}

}  // namespace

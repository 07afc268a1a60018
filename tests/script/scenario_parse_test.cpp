// Scenario scripts as the parser reads them: what it refuses, and with
// which line, and every form of each command.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "script/scenario.h"

namespace {

using panelhost::HostError;
using panelhost::Scenario;
using panelhost::ScenarioCommand;

// Turns script text into a Scenario through an in-memory stream, so no file is needed, and every
// error carries the name s.txt. The tests cover three sides of the parser: malformed scripts must
// throw a HostError that begins with the file, line and reason; the gauge line must be kept apart
// from the commands and agree with the name given outside; and a script using many spellings must
// give commands with the right fields. Nothing is run here, so even the rules about order, such as
// frames before render, are shown to be enforced while parsing.
Scenario parse(const std::string& text) {
  std::istringstream in(text);
  return panelhost::parse_scenario(in, "s.txt");
}

// The first malformed line is named, with the reason, and nothing after it
// matters.
TEST(ScenarioParse, MalformedLinesNameTheirLineAndReason) {
  const struct {
    const char* script;
    // Only the start of the message is compared, so a row may stop before the hint about the
    // correct form, as the second click row does.
    const char* error;
  } cases[] = {
      {"set 0x350 0\n\n# a comment\nclik 83 20\n", "s.txt:4: unknown command 'clik'"},
      {"set 0x350\n", "s.txt:1: the form is: set ID VALUE"},
      {"set 0x350 1 2\n", "s.txt:1: the form is: set ID VALUE"},
      {"set 0x35g 1\n", "s.txt:1: '0x35g' is not a variable id"},
      {"set -1 1\n", "s.txt:1: '-1' is not a variable id"},
      {"set 0x350 one\n", "s.txt:1: 'one' is not a number"},
      {"frames 1\nclick up 1 2\n", "s.txt:2: unknown button 'up'"},
      {"click 83\n", "s.txt:1: the Y is missing (click [left|right|middle] X Y)"},
      {"click left 83\n", "s.txt:1: the Y is missing"},
      {"click right\n", "s.txt:1: the X and Y are missing"},
      {"click left 1 2 3\n", "s.txt:1: unexpected '3'"},
      {"click 1O 20\n", "s.txt:1: '1O' is not a whole number of pixels"},
      {"click 83 2.5\n", "s.txt:1: '2.5' is not a whole number of pixels"},
      {"frames 0\n", "s.txt:1: the number of frames must be a whole number from 1 to 1000000"},
      {"frames\n", "s.txt:1: the form is: frames N"},
      {"frames 1\nrender\n", "s.txt:2: the form is: render FILE.png"},
      {"frames 1\nrender frame.bmp\n", "s.txt:2: render writes a PNG: 'frame.bmp'"},
      {"render frame.png\nframes 1\n", "s.txt:1: nothing has been drawn yet: run frames first"},
      {"expect lamp shown\n", "s.txt:1: nothing has been drawn yet"},
      {"expect icon nav\n", "s.txt:1: nothing has been drawn yet"},
      {"scale 0\n", "s.txt:1: the scale must be a whole number from 1 to 16"},
      {"scale 17\n", "s.txt:1: the scale must be a whole number from 1 to 16"},
      {"size 300\n", "s.txt:1: the form is: size W H"},
      {"size 0 40\n", "s.txt:1: a size is W H, 1 to 4096 pixels each way, not '0 40'"},
      {"size 300 4097\n", "s.txt:1: a size is W H, 1 to 4096 pixels each way"},
      {"size 300x40 1\n", "s.txt:1: a size is W H"},
      {"size 300 40\nclick 1 1\nframes 1\n",
       "s.txt:2: nothing has been drawn yet to click at its size"},
      {"fail water\n", "s.txt:1: unknown failure 'water'"},
      {"fail 0\n",
       "s.txt:1: unknown failure '0' (electrical, or a failure key from 1 to 0xffffffff)"},
      {"repair\n", "s.txt:1: the form is: repair electrical|KEY"},
      {"night now\n", "s.txt:1: the form is: night"},
      {"expect\n", "s.txt:1: expect what?"},
      {"expect weather fine\n", "s.txt:1: cannot expect 'weather'"},
      {"expect var 0x350\n", "s.txt:1: the form is: expect var ID VALUE"},
      {"expect event\n", "s.txt:1: the form is: expect event ID"},
      {"expect event 0x10347 times 0\n", "s.txt:1: times 0: write 'expect no event' instead"},
      {"expect event 0x10347 times\n", "s.txt:1: 'times' needs a number after it"},
      {"expect event 0x10347 colour 2\n", "s.txt:1: unexpected 'colour'"},
      {"expect event 0x10347 colour\n", "s.txt:1: unexpected 'colour'"},
      {"expect sound x value 1\n", "s.txt:1: unexpected 'value'"},
      {"expect no\n", "s.txt:1: the form is: expect no event [ID], or expect no sound"},
      {"expect no sound please\n", "s.txt:1: the form is: expect no sound"},
      {"frames 1\nexpect lamp on\n", "s.txt:2: the lamp is shown or hidden, not 'on'"},
      {"frames 1\nexpect icon amber\n", "s.txt:2: the icon is nav, gps, none or a number"},
      {"frames 1\r\nset 1 1\r\nbogus\r\n", "s.txt:3: unknown command 'bogus'"},
      {"gauge\n", "s.txt:1: the form is: gauge NAME"},
      {"gauge Clock\ngauge Clock\n", "s.txt:2: the gauge is named once"},
      {"frames 1\ngauge Clock\n",
       "s.txt:2: the gauge is named before the first command that drives it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      parse(c.script);
      // Reached only when the bad script is accepted; without it such a row would pass silently.
      ADD_FAILURE() << "parsed";
    } catch (const HostError& e) {
      // rfind with position 0 can match only at the very start, so 0 means the message begins with
      // the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
    }
  }
}

// The gauge a script names is the rest of its line, and it goes with the
// --gauge a command is given only when they agree.
TEST(ScenarioParse, NamesItsGauge) {
  // Extra spaces around the name and the trailing comment are dropped, while the spaces inside the
  // name stay.
  Scenario s =
      parse("# the second gauge\n  gauge  Fuel Pump (left)  # its name has spaces\nframes 1\n");
  EXPECT_EQ(s.gauge, "Fuel Pump (left)");
  EXPECT_EQ(s.gauge_line, 2);
  // The gauge line is not a command; frames is the only one.
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(panelhost::scenario_gauge(s, ""), "Fuel Pump (left)");
  EXPECT_EQ(panelhost::scenario_gauge(s, "Fuel Pump (left)"), "Fuel Pump (left)");
  // A name that disagrees is a CommandError, unlike the HostError of a malformed script.
  EXPECT_THROW(panelhost::scenario_gauge(s, "Clock"), panelhost::CommandError);
  Scenario plain = parse("frames 1\n");
  EXPECT_EQ(plain.gauge, "");
  EXPECT_EQ(panelhost::scenario_gauge(plain, ""), "");
  // With no gauge in the script, the name given outside is used as it is, and an empty one stays
  // empty.
  EXPECT_EQ(panelhost::scenario_gauge(plain, "Clock"), "Clock");
}

TEST(ScenarioParse, ReadsEveryFormOfEachCommand) {
  // The text opens with a UTF-8 byte order mark and its first line ends in CR LF; neither may leak
  // into a command.
  Scenario s = parse(
      "\xEF\xBB\xBF"
      "set 0x350 -0   # a comment after a command\r\n"
      "\n"
      "   click 83 20\n"
      "click right -3 7\n"
      "frames 3\n"
      "render out dir/frame one.png\n"
      "fail electrical\n"
      "repair 7\n"
      "expect event 66375 value 0 times 2\n"
      "expect no event\n"
      "expect sound sound\\Mirvoclick.wav\n"
      "expect icon 1\n");
  // Twelve lines, one of them blank, give eleven commands; the pointer below is indexed up to 10,
  // so a wrong count must stop the test.
  ASSERT_EQ(s.commands.size(), 11u);
  const ScenarioCommand* c = s.commands.data();
  EXPECT_EQ(c[0].kind, ScenarioCommand::SET);
  EXPECT_EQ(c[0].line, 1);
  EXPECT_EQ(c[0].id, 0x350u);
  // -0 compares equal to 0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(c[0].value));
  // The kept text has lost the comment, the spaces before it and the carriage return.
  EXPECT_EQ(c[0].text, "set 0x350 -0");
  EXPECT_EQ(c[1].line, 3);
  // No button is written on that line, and left is the default.
  EXPECT_EQ(c[1].button, panelhost::PanelHost::MouseButton::LEFT);
  EXPECT_EQ(c[1].point.x, 83);
  EXPECT_EQ(c[2].button, panelhost::PanelHost::MouseButton::RIGHT);
  // A negative coordinate is accepted, so a click may lie outside the picture.
  EXPECT_EQ(c[2].point.x, -3);
  EXPECT_EQ(c[2].point.y, 7);
  EXPECT_EQ(c[3].count, 3);
  // The path is the rest of the line, spaces included, not a single word.
  EXPECT_EQ(c[4].name, "out dir/frame one.png");
  // The word electrical is stored as its numeric key, in the same field that repair 7 fills with a
  // plain number.
  EXPECT_EQ(c[5].id, uint32_t(FAIL_SYSTEM_ELECTRICAL_PANELS));
  EXPECT_EQ(c[6].kind, ScenarioCommand::REPAIR);
  EXPECT_EQ(c[6].id, 7u);
  // The script writes 66375 in decimal, which is 65536 + 839, or 0x10347; ids are read in either
  // base.
  EXPECT_EQ(c[7].id, 0x10347u);
  EXPECT_TRUE(c[7].has_value);
  EXPECT_EQ(c[7].count, 2);
  // Without an id the line speaks of events in general, so the flag, not the id field, must be
  // consulted.
  EXPECT_FALSE(c[8].has_id);
  // The script holds a single backslash, doubled here only for C++, and the parser keeps it as a
  // plain character.
  EXPECT_EQ(c[9].name, "sound\\Mirvoclick.wav");
  // An icon given as a number is stored unchanged, beside the names nav, gps and none.
  EXPECT_EQ(c[10].icon, 1);
}

}  // namespace

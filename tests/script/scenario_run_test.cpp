// Scenarios run on the gauge: what a run checks, step by step, and what a
// failed expectation reports.
#include "script/scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "gauge_host.h"

namespace {

using panelhost::HostError;
using panelhost::Scenario;
using panelhost::ScenarioCommand;
using panelhost::ScenarioResult;

Scenario parse(const std::string& text) {
  std::istringstream in(text);
  return panelhost::parse_scenario(in, "s.txt");
}

class ScenarioRun : public test::GaugeHostTest {
 protected:
  void SetUp() override {
    GaugeHostTest::SetUp();
    host.start();
  }
  ScenarioResult run(const std::string& text) { return panelhost::run_scenario(host, parse(text)); }
  static std::vector<int> failed_lines(const ScenarioResult& r) {
    std::vector<int> lines;
    for (const auto& f : r.failures) lines.push_back(f.line);
    return lines;
  }
};

// Expectations on events and sounds see their own step: the clicks since
// the last expectation.
TEST_F(ScenarioRun, EventsAndSoundsAreCountedPerStep) {
  ScenarioResult r =
      run("click 83 20\n"
          "click 83 20\n"
          "expect event 0x10347 times 2\n"
          "expect sound sound\\Mirvoclick.wav times 2\n"
          "expect var 0x350 0\n"
          "click right 83 20\n"
          "expect no event\n"
          "expect no sound\n"
          "click 139 20\n"
          "expect event 0x10174 value 0 times 1\n"
          "expect no event 0x10347\n"
          "expect no sound\n");
  EXPECT_EQ(r.expectations, 8);
  EXPECT_TRUE(r.passed()) << r.failures[0].line << ": " << r.failures[0].expected;
}

// A failed expectation is reported with its line, what was expected and what
// happened, and the run goes on to check the rest.
TEST_F(ScenarioRun, FailuresSayWhatWasExpectedAndWhatHappened) {
  ScenarioResult r =
      run("set 0x350 0\n"
          "click 83 20\n"
          "expect var 0x350 0\n"
          "expect event 0x10174\n"
          "expect event 0x10347 times 2\n"
          "expect no sound\n"
          "expect sound other.wav\n"
          "frames 1\n"
          "expect icon nav\n"
          "expect lamp shown\n"
          "expect var 0x350 1\n");
  EXPECT_EQ(r.expectations, 8);
  EXPECT_EQ(failed_lines(r), (std::vector<int>{3, 4, 5, 6, 7, 9, 10}));
  ASSERT_EQ(r.failures.size(), 7u);
  const struct {
    const char* expected;
    const char* actual;
  } reports[] = {
      {"var 0x350 = 0", "it is 1"},
      {"event 0x10174 sent", "sent 0x10347 (value 0)"},
      {"event 0x10347 sent 2 times", "sent 0x10347 (value 0)"},
      {"no sound", "played \"sound\\Mirvoclick.wav\""},
      {"sound \"other.wav\" played", "played \"sound\\Mirvoclick.wav\""},
      {"icon nav", "the last frame shows icon gps"},
      {"lamp shown", "the last frame does not show it"},
  };
  for (size_t i = 0; i < std::size(reports); ++i) {
    EXPECT_EQ(r.failures[i].expected, reports[i].expected);
    EXPECT_EQ(r.failures[i].actual, reports[i].actual);
  }
}

// Each expectation against what happened and against its near misses: the
// value, id or count one off, a name short of its last character or with
// one more, the step before. A row's last line is the expectation judged.
TEST_F(ScenarioRun, EachExpectationIsMetExactly) {
  const struct {
    const char* script;
    bool met;
  } cases[] = {
      {"click 139 20\nexpect event 0x10174 value 0\n", true},
      {"click 139 20\nexpect event 0x10174 value 1\n", false},
      {"click 139 20\nexpect event 0x10174 value 0 times 1\n", true},
      {"click 139 20\nexpect event 0x10174 value 1 times 1\n", false},
      {"click 139 20\nexpect event 0x10175\n", false},
      {"click 139 20\nexpect event 0x10173\n", false},
      {"click 83 20\nclick 83 20\nexpect event 0x10347 times 2\n", true},
      {"click 83 20\nclick 83 20\nexpect event 0x10347 times 1\n", false},
      {"click 83 20\nclick 83 20\nexpect event 0x10347 times 3\n", false},
      {"click 83 20\nexpect no event 0x10174\n", true},
      {"click 83 20\nexpect no event 0x10347\n", false},
      {"click 83 20\nexpect no event\n", false},
      {"click right 83 20\nexpect no event\n", true},
      {"click 83 20\nexpect event 0x10347\nclick 139 20\nexpect event 0x10347\n", false},
      {"click 83 20\nexpect sound sound\\Mirvoclick.wav times 1\n", true},
      {"click 83 20\nexpect sound sound\\Mirvoclick.wa\n", false},
      {"click 83 20\nexpect sound sound\\Mirvoclick.wav2\n", false},
      {"click 83 20\nexpect sound times 2\n", false},
      {"click 83 20\nexpect no sound\n", false},
      {"click 139 20\nexpect no sound\n", true},
      {"set 0x350 1\nexpect var 0x350 1\n", true},
      {"set 0x350 1\nexpect var 0x350 1.0000000000000002\n", false},
      {"set 0x350 1\nexpect var 0x351 1\n", false},
      {"set 0x0A 1\nset 0x301 0\nframes 1\nexpect lamp hidden\n", true},
      {"set 0x0A 1\nset 0x301 0\nframes 1\nexpect lamp shown\n", false},
      {"set 0x0A 1\nset 0x301 1\nframes 1\nexpect lamp shown\n", true},
      {"set 0x0A 1\nset 0x301 1\nframes 1\nexpect lamp hidden\n", false},
      {"set 0x350 0\nframes 1\nexpect icon nav\n", true},
      {"set 0x350 0\nframes 1\nexpect icon gps\n", false},
      {"set 0x350 0\nframes 1\nexpect icon 1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Scenario s = parse(c.script);
    ScenarioResult r = panelhost::run_scenario(host, s);
    ASSERT_GE(r.expectations, 1);
    const bool last_met = r.failures.empty() || r.failures.back().line != s.commands.back().line;
    EXPECT_EQ(last_met, c.met) << (r.failures.empty() ? "" : r.failures.back().actual);
  }
}

// What the last frame shows follows the frame, not the state since: a
// failure set after it leaves the lit button in place until the next one.
TEST_F(ScenarioRun, IconAndLampAreReadFromTheLastFrame) {
  ScenarioResult r =
      run("set 0x350 1\n"
          "set 0x0A 1\n"
          "set 0x301 1\n"
          "frames 1\n"
          "fail electrical\n"
          "set 0x0A 0\n"
          "expect icon gps\n"
          "expect lamp shown\n"
          "frames 1\n"
          "expect icon none\n"
          "expect lamp hidden\n"
          "repair electrical\n"
          "night\n"
          "frames 2\n"
          "expect icon gps\n");
  EXPECT_TRUE(r.passed()) << r.failures[0].line << ": " << r.failures[0].actual;
}

TEST_F(ScenarioRun, NaNMatchesNaN) {
  EXPECT_TRUE(run("set 0x350 nan\nexpect var 0x350 nan\n").passed());
  EXPECT_FALSE(run("set 0x350 nan\nexpect var 0x350 0\n").passed());
}

// render draws at the script's scale or size; before the script names one,
// at the size the run was given.
TEST_F(ScenarioRun, RenderWritesThePngAtTheScaleOrSize) {
  using panelhost::DrawnSize;
  const struct {
    const char* lines;
    DrawnSize pictures;
    uint32_t width, height;
  } cases[] = {
      {"scale 3\n", {}, 168 * 3, 40 * 3},
      {"size 252 60\n", {}, 252, 60},
      {"", DrawnSize::pixels(126, 30), 126, 30},
      {"scale 2\n", DrawnSize::pixels(126, 30), 336, 80},
      {"size 1 4096\n", DrawnSize::pixels(126, 30), 1, 4096},
  };
  const char* path = "scenario_render_test.png";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::remove(path);
    const std::string script = std::string("frames 1\n") + c.lines + "render " + path + "\n";
    ASSERT_TRUE(panelhost::run_scenario(host, parse(script), {}, c.pictures).passed());
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "not written";
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head) + 1, 3), "PNG");
    auto be32 = [&](int at) {
      return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 |
             head[at + 3];
    };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
  }
  std::remove(path);
}

// After `size W H`, clicks are in the drawn picture's pixels; before it (and
// whatever size the run draws its pictures at) in the background's.
TEST_F(ScenarioRun, ClicksAfterASizeAreInTheDrawnPicturesPixels) {
  const char* script =
      "frames 1\n"
      "click 139 20\n"  // the third button, in background pixels
      "expect event 0x10174 times 1\n"
      "size 300 40\n"
      "click 150 20\n"  // shows background pixel 84, 20: the GPS button
      "expect event 0x10347 times 1\n"
      "click 250 20\n"  // 140, 20: the third button
      "expect event 0x10174 times 1\n"
      "expect no event 0x10347\n"
      "click 10 20\n"  // 5, 20: left of every region
      "expect no event\n"
      "click 297 39\n"  // 166, 39: right of the third button
      "expect no event\n"
      "size 1 1\n"
      "click 0 0\n"  // the one pixel shows 84, 20
      "expect event 0x10347 times 1\n"
      "click 1 0\n"  // beyond the picture: past the gauge's right
      "expect no event\n"
      "size 84 20\n"
      "click 61 3\n"  // half the size: 123, 7, the third button's
      "expect event 0x10174\n"
      "scale 2\n"
      "click 166 40\n"  // 83, 20: GPS
      "expect event 0x10347 times 1\n"
      "expect var 0x350 1\n";
  const panelhost::Scenario scenario = parse(script);
  for (panelhost::DrawnSize pictures :
       {panelhost::DrawnSize(), panelhost::DrawnSize::pixels(126, 30)}) {
    SCOPED_TRACE(pictures.width);
    host.set_var(0x350, 0);
    ScenarioResult r = panelhost::run_scenario(host, scenario, {}, pictures);
    EXPECT_EQ(r.expectations, 11);
    for (const auto& f : r.failures)
      ADD_FAILURE() << "line " << f.line << ": expected " << f.expected << "; " << f.actual;
  }
}

// A fault in the middle of a run names the scenario line it happened on.
TEST_F(ScenarioRun, HostErrorsNameTheLine) {
  try {
    run("frames 1\nrender no_such_directory/frame.png\n");
    FAIL() << "wrote into a missing directory";
  } catch (const HostError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("s.txt:2: ", 0), 0u) << e.what();
  }
}

}  // namespace

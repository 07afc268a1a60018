// Scenarios: scripts that drive a loaded gauge as a pilot and the panel
// around it would, and check what the gauge does. One command a line; '#'
// starts a comment; blank lines are skipped.
//
//   gauge NAME                        the module's gauge it drives (before any other command;
//                                     the first of the module's gauges without it)
//   set ID VALUE                      set a host variable (ID as 0x350 or 848)
//   click [left|right|middle] X Y     click at a point of the gauge as drawn
//   frames N                          run N frames: update, generate, draw
//   render FILE.png                   write the last frame drawn, at the scale or size
//   scale N                           draw and click at N times the size (1 to 16)
//   size W H                          draw and click at W x H pixels (1 to 4096 each)
//   fail electrical|KEY               set a failure
//   repair electrical|KEY             clear it
//   day | night                       panel lighting
//   expect var ID VALUE               the variable holds VALUE (nan matches nan)
//   expect event ID [value V] [times N]   sent (at least once, or exactly N times)
//   expect no event [ID]              not sent (no event at all, without ID)
//   expect sound [NAME] [times N]     played (NAME as the module passes it)
//   expect no sound                   nothing played
//   expect lamp shown|hidden          the third element, in the last frame
//   expect icon nav|gps|none|N        the selector icon in the last frame
//
// The script runs in steps: a step is a run of commands that act, followed
// by the expectations that check them. Expectations about events and sounds
// look at what happened in their step; the first command that acts after
// an expectation starts the next step.
//
// Points are in background pixels at scale 1; at scale N, pixels of the
// gauge drawn N times as large; after `size W H`, pixels of the gauge drawn
// W x H, each standing for the background pixel it shows. A relative render
// path is taken from the current directory. A script is checked whole
// before any of it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "core/panel_host.h"
#include "words.h"

namespace panelhost {

struct ScenarioCommand {
  enum Kind : uint8_t {
    SET,
    CLICK,
    FRAMES,
    RENDER,
    SCALE,
    SIZE,
    FAIL,
    REPAIR,
    DAY,
    NIGHT,
    EXPECT_VAR,
    EXPECT_EVENT,
    EXPECT_NO_EVENT,
    EXPECT_SOUND,
    EXPECT_NO_SOUND,
    EXPECT_LAMP,
    EXPECT_ICON,
  };
  Kind kind = SET;
  int line = 0;
  std::string text;  // as written, without its comment

  uint32_t id = 0;         // variable, event or failure key
  bool has_id = false;     // expect no event: one event, or any
  double value = 0;        // set, expect var; expect event's value
  bool has_value = false;  // expect event: a value given
  int count = 0;           // frames; scale; times (0: at least once)
  PIXPOINT point{};        // click
  DrawnSize size;          // scale, size
  PanelHost::MouseButton button = PanelHost::MouseButton::LEFT;
  std::string name;    // render's path; expect sound's name (empty: any)
  bool shown = false;  // expect lamp
  int icon = -1;       // expect icon; -1 none

  bool is_expectation() const { return kind >= EXPECT_VAR; }
};

struct Scenario {
  std::string name;   // for messages: "walkthrough.txt:12: ..."
  std::string gauge;  // the gauge it names ("gauge NAME"); empty: the module's first
  int gauge_line = 0;
  std::vector<ScenarioCommand> commands;
};

// The gauge a command runs a scenario on: the one --gauge names (`option`),
// else the one the scenario names. Throws CommandError "NAME:LINE: ..." when
// both name one and they differ.
std::string scenario_gauge(const Scenario& scenario, const std::string& option);

// Parses a whole script; the first malformed line throws CommandError
// "NAME:LINE: reason".
Scenario parse_scenario(std::istream& in, const std::string& name);
// Reads the script at `path`; a file that cannot be opened, or is a module
// rather than a script, throws CommandError with one line saying so.
Scenario read_scenario(const std::string& path);
// Whether the file starts as a Windows module does ("MZ").
bool is_module_file(const std::string& path);

struct ExpectationFailure {
  int line = 0;
  std::string expected;
  std::string actual;
};

struct ScenarioResult {
  int expectations = 0;
  std::vector<ExpectationFailure> failures;
  bool passed() const { return failures.empty(); }
};

// Runs a parsed script on a host whose gauge has been started. Expectations
// that fail are collected and the run goes on; a fault of the module throws
// HostError naming the line. `render` draws at `pictures` until the script
// names a scale or a size of its own; clicks stay in background pixels
// until then whatever `pictures` is.
ScenarioResult run_scenario(PanelHost& host, const Scenario& scenario,
                            const std::function<void(const ScenarioCommand&)>& on_command = {},
                            DrawnSize pictures = {});

// Does to the host what an acting command does (set, click, frames, scale,
// size, fail and repair, day and night), clicking at the drawn `size` it
// keeps; `after_each` runs after each click and each frame. False, doing
// nothing, for a command that does not act on the host: render and the
// expectations.
bool act_on(PanelHost& host, const ScenarioCommand& c, DrawnSize& size,
            const std::function<void()>& after_each = {});

}  // namespace panelhost

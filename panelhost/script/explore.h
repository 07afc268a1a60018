// A gauge explored in its own terms: what its records and its first calls
// say it works with (the variables it reads, the values its icons tell
// apart, the regions it can be clicked in, the failures its elements carry,
// its size), and from that the states worth showing and the random
// sessions validate, diff and record drive it through. Nothing here knows
// any one gauge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/panel_host.h"
#include "core/panel_state.h"
#include "scenario.h"

namespace panelhost {

struct GaugeFacts {
  int width = 0, height = 0;  // the size mouse_list_install was handed, else the root's image
  // The variables it reads: each icon's, in chain order, then those it
  // looks up or initialises, in the order it first does.
  std::vector<uint32_t> vars;
  struct Icon {
    uint32_t var;
    int count;  // its icons
  };
  std::vector<Icon> icons;
  std::vector<uint32_t> rule_vars;  // the variables it reads that are no icon's
  // Points in and around each region of its mouse list that takes clicks:
  // its corners, a pixel either side of each edge, its middle.
  std::vector<PIXPOINT> points;
  std::vector<uint32_t> failures;  // the failure keys its elements carry, ascending
};

// Loads the module's gauge (the one `options` names), starts it, updates
// it, clicks the middle of each region and updates again, and reads what
// its records and calls showed. A fault on the way ends the exploring:
// what was learned by then is returned.
GaugeFacts explore_gauge(const std::string& module, const HostOptions& options);

// A state of the panel worth showing, from the facts: each variable 0; each
// icon's variable at each of its icons; the variables its rules read all
// set; that at night; each failure. `file` is the picture's name, `label`
// what the contact sheet says of it.
struct ShownState {
  std::string file;
  std::string label;
  PanelState state;
};
std::vector<ShownState> states_worth_showing(const GaugeFacts& facts);

// The steps of the random session a seed makes for a gauge of these facts,
// each with the scenario line that names it: its variables set to the
// values its icons tell apart and to the edges of the numbers, clicks with
// each button in and around its regions and anywhere near it, frames, day
// and night, its failures raised and cleared. The same seed and facts make
// the same session.
std::vector<ScenarioCommand> random_session(uint64_t seed, uint32_t steps, const GaugeFacts& facts);

}  // namespace panelhost

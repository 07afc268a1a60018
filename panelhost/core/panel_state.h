// A state of the panel the gauge starts in, as render, preview and diff
// draw it: variables, the lighting and failures.
#pragma once

#include <cstdint>
#include <vector>

#include "panel_host.h"

namespace panelhost {

struct StateVar {
  uint32_t id;
  double value;
};
struct PanelState {
  std::vector<StateVar> vars;
  bool night = false;
  std::vector<uint32_t> failures;  // keys
};
// Sets it on `host`, before the gauge starts.
void set_state(PanelHost& host, const PanelState& state);

}  // namespace panelhost

/*
 * Applies a state through the host's setters; failures it omits are not cleared here.
 */
#include "panel_state.h"

namespace panelhost {

void set_state(PanelHost& host, const PanelState& state) {
  for (const auto& [id, value] : state.vars) host.set_var(id, value);
  host.set_night(state.night);
  for (uint32_t key : state.failures) host.set_failure(key, true);
}

}  // namespace panelhost

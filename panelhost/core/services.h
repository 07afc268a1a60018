// The panel services: the table a module is handed through ImportTable's
// entry for them. One builder makes every table there is (the host's, and
// bench's no-op one): each position the host does not serve, up to
// SERVICE_POSITIONS, is a trap that reports its position.
#pragma once

#include <cstdint>
#include <utility>

#include "host/panel.h"

namespace panelhost {

class PanelHost;

// Positions a table holds. Those the panel system defines and a host does
// not serve, and everything past them, are traps.
constexpr int SERVICE_POSITIONS = 64;

union ServiceTable {
  PANELS panels;
  PANEL_SERVICE entries[SERVICE_POSITIONS];
};

namespace detail {
template <void (*OnTrap)(int position), int N>
uint32_t PANEL_CALL trap() {
  OnTrap(N);
  return 0;
}
template <void (*OnTrap)(int position), int... N>
void fill_traps(PANEL_SERVICE* entries, std::integer_sequence<int, N...>) {
  ((entries[N] = &trap<OnTrap, N>), ...);
}
}  // namespace detail

// A table whose every position is a trap calling OnTrap with its position;
// the caller then sets the services it serves in `panels`. A trap's caller
// passed arguments the trap cannot know the count of: OnTrap abandons the
// routine (guard_abort) rather than return with the stack off.
template <void (*OnTrap)(int position)>
ServiceTable trapping_table() {
  ServiceTable t;
  detail::fill_traps<OnTrap>(t.entries, std::make_integer_sequence<int, SERVICE_POSITIONS>());
  return t;
}

// The host's services. They take the arguments the panel system defines and
// nothing more, so they reach the host they serve through one process-wide
// pointer (services.cpp), set while a host has a module loaded: at most one
// host may have one loaded at a time.
PANELS* host_service_table();
void serve(PanelHost* host);
PanelHost* served_host();
// What the module's import of PlaySoundA is pointed at.
const void* host_play_sound();

}  // namespace panelhost

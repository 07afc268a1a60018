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

// A table serving S's services: S has a static function for each service a
// host serves (element_list_query ... lookup_var, as PANELS names them), in
// the panel system's calling convention; every other position traps.
template <typename S, void (*OnTrap)(int position)>
ServiceTable service_table() {
  ServiceTable t = trapping_table<OnTrap>();
  PANELS& p = t.panels;
  p.element_list_query = S::element_list_query;
  p.element_list_install = S::element_list_install;
  p.element_list_initialize = S::element_list_initialize;
  p.element_list_update = S::element_list_update;
  p.element_list_generate = S::element_list_generate;
  p.element_list_plot = S::element_list_plot;
  p.element_list_kill = S::element_list_kill;
  p.mouse_list_install = S::mouse_list_install;
  p.mouse_list_register = S::mouse_list_register;
  p.mouse_list_unregister = S::mouse_list_unregister;
  p.trigger_key_event = S::trigger_key_event;
  p.initialize_var = S::initialize_var;
  p.lookup_var = S::lookup_var;
  return t;
}

// The host's services. They take the arguments the panel system defines and
// nothing more, so they reach the host they serve through one pointer per
// thread (services.cpp), set while a host has a module loaded: at most one
// host may have one loaded on a thread at a time.
PANELS* host_service_table();
void serve(PanelHost* host);
PanelHost* served_host();
// What the module's import of PlaySoundA is pointed at.
const void* host_play_sound();

}  // namespace panelhost

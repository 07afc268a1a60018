// What the simulator does that a gauge relies on, as far as this host
// models it: one table. The core knows only that key events may have an
// effect (PanelHost::on_event); which ones, and what they do, is here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace panelhost {

class PanelHost;

struct KeyEventRule {
  uint32_t event_id;
  const char* does;  // for a reader
  void (*apply)(PanelHost& host, uint32_t value);
};

// The rules every PanelHost starts with. Events they do not name are
// recorded and do nothing more.
const KeyEventRule* simulator_key_events(size_t* count);

}  // namespace panelhost

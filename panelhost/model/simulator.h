// What the simulator does that a gauge relies on, as far as this host
// models it: one table, of the key events it acts on and the variables they
// set. The core knows only that key events may have an effect on a variable
// (PanelHost::on_event); which ones, and what they do, is here. It is the
// host's table, for any gauge: what one gauge does with a variable or an
// event is that gauge's own (model/our_gauge.h for ours), never in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace panelhost::simulator {

// The key event that toggles variable TOGGLED_VAR between 0 and 1
// (anything but 0 counts as 1).
constexpr uint32_t TOGGLE_EVENT = 0x10347;
constexpr uint32_t TOGGLED_VAR = 0x350;

struct KeyEventRule {
  uint32_t event_id;
  uint32_t var;      // the variable it sets
  const char* does;  // for a reader; "{var}" stands for the variable
  // The variable's new value, from its value now and the event's.
  double (*next)(double now, uint32_t value);
};

// The rules every PanelHost starts with. Events they do not name are
// recorded and do nothing more.
const KeyEventRule* key_events(size_t* count);

// What a rule does, for a reader: "toggles 0x350 between 0 and 1".
std::string describe(const KeyEventRule& rule);

// What the host's table says of an event or a variable, for a reader:
// "the host toggles 0x350 between 0 and 1", "toggled between 0 and 1 by
// event 0x10347"; "" for one the table does not know, which the host then
// shows by its number alone.
std::string event_meaning(uint32_t event_id);
std::string variable_meaning(uint32_t var);

}  // namespace panelhost::simulator

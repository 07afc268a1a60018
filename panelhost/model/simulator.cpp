#include "simulator.h"

#include "core/host.h"

namespace panelhost {
namespace {

// 0x10347 toggles variable 0x350 between 0 and 1 (anything but 0 counts
// as 1).
void toggle_0x350(PanelHost& host, uint32_t) {
  host.set_var(0x350, host.var(0x350) == 0.0 ? 1.0 : 0.0);
}

constexpr KeyEventRule RULES[] = {
    {0x10347, "toggles 0x350 between 0 and 1", toggle_0x350},
};

}  // namespace

const KeyEventRule* simulator_key_events(size_t* count) {
  *count = sizeof RULES / sizeof RULES[0];
  return RULES;
}

}  // namespace panelhost

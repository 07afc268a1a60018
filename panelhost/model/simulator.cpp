#include "simulator.h"

#include "support/numbers.h"

namespace panelhost::simulator {
namespace {

double toggle(double now, uint32_t) { return now == 0.0 ? 1.0 : 0.0; }

const KeyEventRule RULES[] = {
    {TOGGLE_EVENT, TOGGLED_VAR, "toggles {var} between 0 and 1", toggle},
};

}  // namespace

const KeyEventRule* key_events(size_t* count) {
  *count = sizeof RULES / sizeof RULES[0];
  return RULES;
}

std::string describe(const KeyEventRule& rule) {
  std::string text = rule.does;
  const std::string mark = "{var}";
  if (size_t at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), hex(rule.var));
  return text;
}

}  // namespace panelhost::simulator

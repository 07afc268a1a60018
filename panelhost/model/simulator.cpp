/*
 * Answers questions from one constant table of rules. key_events hands out the table itself with
 * its length, while event_meaning and variable_meaning search it and turn a rule's `does` text
 * into a sentence. Nothing here writes to the table, so the pointers handed out stay valid.
 */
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
  // Only the first mark is replaced; a text without one comes back unchanged.
  if (size_t at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), hex(rule.var));
  return text;
}

std::string event_meaning(uint32_t event_id) {
  for (const KeyEventRule& r : RULES) {
    if (r.event_id == event_id) return "the host " + describe(r);
  }
  return "";
}

std::string variable_meaning(uint32_t var) {
  std::string meaning;
  // Does not stop at the first match: rules that set the same variable are joined with "; ".
  for (const KeyEventRule& r : RULES) {
    if (r.var != var) continue;
    std::string does = r.does;
    // The blank after the mark goes with it, or two would be left in a row.
    const std::string mark = "{var} ";
    if (size_t at = does.find(mark); at != std::string::npos) does.erase(at, mark.size());
    // "toggles between 0 and 1" as what is done to the variable.
    if (does.rfind("toggles", 0) == 0) does = "toggled" + does.substr(7);
    meaning += (meaning.empty() ? "" : "; ") + does + " by event " + hex(r.event_id);
  }
  return meaning;
}

}  // namespace panelhost::simulator

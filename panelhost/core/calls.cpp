/*
 * Turns boundary calls and faults into one-line text, and sorts calls into groups by kind. A
 * single table indexed by Call supplies the names: describe and Fault::message reach it through
 * call_name, and call_named searches it to get from a name back to its Call. The group tests
 * compare ranges of the enum, so its order matters to them as well as to the table. No state is
 * kept between calls.
 */
#include "calls.h"

#include "support/numbers.h"

namespace panelhost {

namespace {

// By Call, in its order.
constexpr const char* CALL_NAMES[] = {
    "module_init",
    "module_deinit",
    "gauge_query",
    "gauge_install",
    "gauge_initialize",
    "gauge_update",
    "gauge_generate",
    "gauge_draw",
    "gauge_kill",
    "icon value callback",
    "mouse routine",
    "library entry",
    "library_entry",
    "the system's work for the module",
    "element_list_query",
    "element_list_install",
    "element_list_initialize",
    "element_list_update",
    "element_list_generate",
    "element_list_plot",
    "element_list_kill",
    "mouse_list_install",
    "mouse_list_register",
    "mouse_list_unregister",
    "trigger_key_event",
    "initialize_var",
    "lookup_var",
    "PlaySoundA",
    "position",
};
// This compares counts only: a missing name stops the build, two swapped names do not. A call
// added after UNSERVED_POSITION needs a new last enumerator here and in call_named's loop.
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == size_t(Call::UNSERVED_POSITION) + 1,
              "a name for every call");

}  // namespace

const char* call_name(Call call) { return CALL_NAMES[size_t(call)]; }

// Compares addresses, not characters: a copy of "gauge_draw" in another buffer gives SYSTEM_WORK.
Call call_named(const char* name) {
  for (int c = 0; c <= int(Call::UNSERVED_POSITION); ++c) {
    if (call_name(Call(c)) == name) return Call(c);
  }
  return Call::SYSTEM_WORK;
}

// Null has two meanings here: the call is no header routine, or the header's own field is null.
const void* gauge_routine(const GAUGEHDR& g, Call call) {
  switch (call) {
    case Call::GAUGE_QUERY:
      return (const void*)g.query_routine;
    case Call::GAUGE_INSTALL:
      return (const void*)g.install_routine;
    case Call::GAUGE_INITIALIZE:
      return (const void*)g.initialize_routine;
    case Call::GAUGE_UPDATE:
      return (const void*)g.update_routine;
    case Call::GAUGE_GENERATE:
      return (const void*)g.generate_routine;
    case Call::GAUGE_DRAW:
      return (const void*)g.draw_routine;
    case Call::GAUGE_KILL:
      return (const void*)g.kill_routine;
    default:
      return nullptr;
  }
}

// A range test, as is the mouse-list one below: an enumerator placed between the two ends joins
// the group.
bool is_element_list_service(Call call) {
  return call >= Call::ELEMENT_LIST_QUERY && call <= Call::ELEMENT_LIST_KILL;
}

bool is_mouse_list_service(Call call) {
  return call >= Call::MOUSE_LIST_INSTALL && call <= Call::MOUSE_LIST_UNREGISTER;
}

bool is_variable_service(Call call) {
  return call == Call::INITIALIZE_VAR || call == Call::LOOKUP_VAR;
}

namespace {

std::string name_of(const BoundaryCall& c) {
  if (c.call == Call::UNSERVED_POSITION) return "position " + std::to_string(c.position);
  return call_name(c.call);
}

}  // namespace

std::string describe(const BoundaryCall& c, CallText style, const ArgNamer& names) {
  std::string s;
  if (style == CallText::TRACE) {
    // Two spaces for each level of nesting, so a service called from a routine at depth 0 is
    // indented by two.
    s.assign(size_t(c.depth) * 2, ' ');
    s += c.direction == BoundaryCall::HOST_TO_MODULE ? "host -> module  " : "module -> host  ";
  }
  s += name_of(c) + "(";
  // A variable record by its id, unless `names` knows it better (diff
  // tells two records of one id apart).
  if (style == CallText::SIGNATURE &&
      (is_variable_service(c.call) || c.call == Call::ICON_VALUE_CALLBACK)) {
    // Only the first word is offered to `names`, and the raw record address never appears: an
    // unnamed record reads "var 0x350".
    std::string name = names && !c.args.empty() ? names(c, 0, c.args[0]) : std::string();
    return s + (name.empty() ? "var " + hex(c.var_id) : name) + ")";
  }
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i) s += ", ";
    std::string name = names ? names(c, i, c.args[i]) : std::string();
    // The text stands in for the first word even when `names` has a name for it; later words are
    // unaffected.
    if (i == 0 && !c.text.empty()) {
      s += "\"" + c.text + "\"";
    } else if (!name.empty()) {
      s += name;
    } else {
      s += hex(c.args[i]);
    }
  }
  s += ")";
  if (style == CallText::SIGNATURE) return s;
  // Only TRACE gets this far. An ID of 0 counts as no variable, and a result is added only to
  // calls into the module.
  if (c.var_id) s += " var " + hex(c.var_id);
  if (c.var_id && c.direction == BoundaryCall::HOST_TO_MODULE)
    s += " = " + number_text(c.result, NumberStyle::BRIEF);
  return s;
}

std::string Fault::message() const {
  std::string name = call_name(call);
  switch (kind) {
    case FaultKind::CRASH:
      return name + " crashed: " + detail + " at " + hex(address);
    case FaultKind::OUTSIDE_MODULE:
      return name + " points outside the module (" + hex(address) + ")";
    case FaultKind::ILLEGAL_POSITION:
      return "illegal call to service position " + std::to_string(position);
    case FaultKind::UNBALANCED_STACK:
      return name + ": " + detail;
    case FaultKind::NOT_CALLED:
      return name + " not called: the module did not return from an earlier call";
    case FaultKind::HANG:
    case FaultKind::SERVICE_FAILURE:
      return detail;
  }
  // Reached only by a value outside the enumerators, as each kind returns above.
  return detail;
}

}  // namespace panelhost

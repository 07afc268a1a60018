#include "calls.h"

#include <cstdio>

#include "numbers.h"

namespace panelhost {

const char* call_name(Call call) {
  switch (call) {
    case Call::MODULE_INIT:
      return "module_init";
    case Call::MODULE_DEINIT:
      return "module_deinit";
    case Call::GAUGE_QUERY:
      return "gauge_query";
    case Call::GAUGE_INSTALL:
      return "gauge_install";
    case Call::GAUGE_INITIALIZE:
      return "gauge_initialize";
    case Call::GAUGE_UPDATE:
      return "gauge_update";
    case Call::GAUGE_GENERATE:
      return "gauge_generate";
    case Call::GAUGE_DRAW:
      return "gauge_draw";
    case Call::GAUGE_KILL:
      return "gauge_kill";
    case Call::ICON_VALUE_CALLBACK:
      return "icon value callback";
    case Call::MOUSE_ROUTINE:
      return "mouse routine";
    case Call::LIBRARY_ENTRY:
      return "library entry";
    case Call::SYSTEM_LIBRARY_ENTRY:
      return "library_entry";
    case Call::SYSTEM_WORK:
      return "the system's work for the module";
    case Call::ELEMENT_LIST_QUERY:
      return "element_list_query";
    case Call::ELEMENT_LIST_INSTALL:
      return "element_list_install";
    case Call::ELEMENT_LIST_INITIALIZE:
      return "element_list_initialize";
    case Call::ELEMENT_LIST_UPDATE:
      return "element_list_update";
    case Call::ELEMENT_LIST_GENERATE:
      return "element_list_generate";
    case Call::ELEMENT_LIST_PLOT:
      return "element_list_plot";
    case Call::ELEMENT_LIST_KILL:
      return "element_list_kill";
    case Call::MOUSE_LIST_INSTALL:
      return "mouse_list_install";
    case Call::MOUSE_LIST_REGISTER:
      return "mouse_list_register";
    case Call::MOUSE_LIST_UNREGISTER:
      return "mouse_list_unregister";
    case Call::TRIGGER_KEY_EVENT:
      return "trigger_key_event";
    case Call::INITIALIZE_VAR:
      return "initialize_var";
    case Call::LOOKUP_VAR:
      return "lookup_var";
    case Call::PLAY_SOUND:
      return "PlaySoundA";
    case Call::UNSERVED_POSITION:
      return "position";
  }
  return "a routine";
}

Call call_named(const char* name) {
  for (int c = 0; c <= int(Call::UNSERVED_POSITION); ++c) {
    if (call_name(Call(c)) == name) return Call(c);
  }
  return Call::SYSTEM_WORK;
}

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
    s.assign(size_t(c.depth) * 2, ' ');
    s += c.direction == BoundaryCall::HOST_TO_MODULE ? "host -> module  " : "module -> host  ";
  }
  s += name_of(c) + "(";
  if (style == CallText::SIGNATURE &&
      (is_variable_service(c.call) || c.call == Call::ICON_VALUE_CALLBACK))
    return s + "var " + hex(c.var_id) + ")";
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i) s += ", ";
    std::string name = names ? names(c, i, c.args[i]) : std::string();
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
  if (c.var_id) s += " var " + hex(c.var_id);
  if (c.var_id && c.direction == BoundaryCall::HOST_TO_MODULE) {
    char b[32];
    snprintf(b, sizeof b, " = %g", c.result);
    s += b;
  }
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
  return detail;
}

}  // namespace panelhost

#include "routine_checks.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "contract.h"
#include "core/host.h"
#include "core/numbers.h"
#include "module_data.h"

namespace panelhost {
namespace {

// The services the module called since `mark`.
std::vector<std::string> service_calls(const PanelHost& host, Log<BoundaryCall>::Mark mark) {
  std::vector<std::string> calls;
  for (const BoundaryCall& c : host.trace().since(mark)) {
    if (c.from_module()) calls.push_back(call_name(c.call));
  }
  return calls;
}

// "" when nothing but the bits of `mask` changed since `before`.
std::string changes(const PanelHost& host, const std::vector<SectionBytes>& before,
                    const ChangeMask& mask) {
  std::vector<ChangedByte> changed = unexpected_changes(host, before, mask);
  if (changed.empty()) return "";
  return std::to_string(changed.size()) + " byte" + (changed.size() > 1 ? "s" : "") +
         " of its data, the first " + changed[0].describe();
}

}  // namespace

// The system calls the entry routine at process attach and detach, and at
// thread attach and detach; it returns 1 for every reason and does nothing
// else.
CheckOutcome check_entry(const std::string& module, const CheckOptions&) {
  const struct {
    const char* reason_name;
    uint32_t reason, reserved;
  } calls[] = {
      {"process attach", 1, 0}, {"thread attach", 2, 0},  {"thread detach", 3, 0},
      {"process detach", 0, 0}, {"process attach", 1, 1}, {"process detach", 0, 1},
  };
  PanelHost host;
  host.load(module);
  const std::vector<SectionBytes> at_load = snapshot_writable(host);
  for (const auto& c : calls) {
    std::string what = std::string("for ") + c.reason_name + " (reason " +
                       std::to_string(c.reason) + ", reserved " + std::to_string(c.reserved) + ")";
    const auto mark = host.trace().mark();
    uint32_t result = host.call_entry(c.reason, c.reserved);
    if (result != 1)
      return {false, "the entry routine returned " + std::to_string(result) + " " + what +
                         "; it must return 1 for every reason"};
    std::vector<std::string> calls_made = service_calls(host, mark);
    if (!calls_made.empty())
      return {false,
              "the entry routine called " + calls_made[0] + " " + what + "; it must call nothing"};
    std::string changed = changes(host, at_load, ChangeMask());
    if (!changed.empty())
      return {false,
              "the entry routine changed " + changed + ", " + what + "; it must change nothing"};
  }
  return {true, ""};
}

// The host may hand the callback any record: its result follows that
// record's current value, 0.0 for zero (either sign) and 1.0 for anything
// else, NaN included, whatever the icon's own record, the variable's host
// value or the record's id say. It reads the record and changes nothing.
CheckOutcome check_value_callback(const std::string& module, const CheckOptions&) {
  const double nan = std::nan("");
  const struct {
    uint32_t id;
    double value;
  } cases[] = {{gauge::VAR_SELECTOR, 0.0},
               {gauge::VAR_SELECTOR, 1.0},
               {gauge::VAR_SELECTOR, 2.0},
               {gauge::VAR_SELECTOR, -0.0},
               {gauge::VAR_SELECTOR, nan},
               {0x9999, 1.0},
               {0x9999, 0.0}};
  PanelHost host;
  host.load(module);
  host.start();
  ELEMENT_ICON* icon = nullptr;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON)) && !icon)
      icon = reinterpret_cast<ELEMENT_ICON*>(e);
  }
  if (!icon || !icon->source_fn) return {false, "the gauge has no icon with a value callback"};
  // The module's other records of the variable: those a click looks up.
  std::vector<MODULE_VAR*> others = {&icon->source_var};
  const auto clicks = host.trace().mark();
  for (const MOUSERECT* r = host.mouse_rects();
       r && host.contains(r, sizeof *r) && r->rect_type != MOUSE_RECT_EOL; ++r) {
    if (!r->mouse_function) continue;
    try {
      host.call_mouse_routine(r->mouse_function, {r->x, r->y}, MOUSE_LEFTSINGLE);
    } catch (const HostError&) {
      // The click's own faults are lifecycle.click's to report.
    }
  }
  for (const BoundaryCall& c : host.trace().since(clicks)) {
    auto* v = reinterpret_cast<MODULE_VAR*>(uintptr_t(c.args.empty() ? 0 : c.args[0]));
    if (c.is(Call::LOOKUP_VAR) && host.contains(v, sizeof *v) && v->id == gauge::VAR_SELECTOR)
      others.push_back(v);
  }

  // The record lives in the host's memory, away from the module's.
  auto record = std::make_unique<MODULE_VAR>();
  for (const auto& c : cases) {
    bool zero = c.value == 0.0;
    // Every other record of the variable, and its host value, say the
    // opposite.
    const double other = zero ? 1.0 : 0.0;
    for (MODULE_VAR* v : others) {
      v->var_value = other;
      v->var_old = other;
    }
    host.set_var(gauge::VAR_SELECTOR, other);
    *record = MODULE_VAR{c.id, nullptr, 0, c.value, other};
    const MODULE_VAR handed = *record;
    const std::vector<SectionBytes> before = snapshot_writable(host);

    const auto mark = host.trace().mark();
    double result = host.call_value_callback(icon->source_fn, record.get());
    std::string what = "for a record of variable " + hex(c.id) + " with value " +
                       describe_value(c.value) + " (the module's records of 0x350 holding " +
                       describe_value(other) + ")";
    const double must = zero ? 0.0 : 1.0;
    if (!(result == must) || std::signbit(result))
      return {false, "the value callback returned " + describe_value(result) + " " + what +
                         "; it must return " + describe_value(must) +
                         ", following the record it is handed"};
    std::vector<std::string> calls_made = service_calls(host, mark);
    if (!calls_made.empty())
      return {false, "the value callback called " + calls_made[0] + " " + what +
                         "; it must only read the record"};
    if (memcmp(&handed, record.get(), sizeof handed) != 0)
      return {false, "the value callback changed the record it was handed " + what +
                         "; it must only read it"};
    std::string changed = changes(host, before, ChangeMask());
    if (!changed.empty())
      return {false,
              "the value callback changed " + changed + ", " + what + "; it must change nothing"};
  }
  return {true, ""};
}

}  // namespace panelhost

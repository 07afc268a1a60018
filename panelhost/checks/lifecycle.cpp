// validate's lifecycle checks: the library entry for every reason the
// system calls it with, each routine on its own after the routines it
// needs, the icon's value callback with records the host makes, clicks, and
// the faults of a whole life (illegal positions, unbalanced stacks).
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "check.h"
#include "module_data.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

using Button = PanelHost::MouseButton;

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

// "" when `routine` changed none of the module's data since `before`; else
// "the entry routine changed 1 byte of its data, ..., WHAT; it must change
// nothing".
std::string changed_nothing(const PanelHost& host, const std::vector<SectionBytes>& before,
                            const char* routine, const std::string& what) {
  std::string changed = changes(host, before, ChangeMask());
  if (changed.empty()) return "";
  return std::string(routine) + " changed " + changed + ", " + what + "; it must change nothing";
}

// The system calls the entry routine at process attach and detach, and at
// thread attach and detach; it returns 1 for every reason and does nothing
// else.
CheckOutcome check_entry(const std::string& module, const CheckOptions& options) {
  const struct {
    const char* reason_name;
    uint32_t reason, reserved;
  } calls[] = {
      {"process attach", 1, 0}, {"thread attach", 2, 0},  {"thread detach", 3, 0},
      {"process detach", 0, 0}, {"process attach", 1, 1}, {"process detach", 0, 1},
  };
  StagedModule s(module, options);
  PanelHost& host = s.host;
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
    if (std::string err = changed_nothing(host, at_load, "the entry routine", what); !err.empty())
      return fail(err);
  }
  return {true, ""};
}

CheckOutcome check_query(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  return outcome(s.contract->query());
}

CheckOutcome check_install(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  s.host.query();
  for (uint32_t value : {s.host.module_handle(), 0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    std::string err = s.contract->install(value);
    if (!err.empty()) return fail(err);
    s.host.kill();
  }
  return pass();
}

CheckOutcome check_initialize(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options, StagedModule::INSTALLED);
  return outcome(s.contract->initialize());
}

CheckOutcome check_update(const std::string& module, const CheckOptions& options) {
  const double nan = std::nan("");
  const struct {
    double a, b, selector;
  } cases[] = {{1, 1, 0},    {0, 1, 1},     {1, 0, 2}, {-1, 0.5, 0.5}, {-0.0, 1, -0.0},
               {1, -0.0, 0}, {nan, 1, nan}, {1, 1, 1}, {0, 0, 0},      {INFINITY, DBL_MIN, 1}};
  StagedModule s(module, options, StagedModule::STARTED);
  for (const auto& c : cases) {
    s.host.set_var(gauge::VAR_LAMP_A, c.a);
    s.host.set_var(gauge::VAR_LAMP_B, c.b);
    s.host.set_var(gauge::VAR_SELECTOR, c.selector);
    std::string err = s.contract->update();
    if (!err.empty()) return fail(err);
  }
  return pass();
}

// The host may hand the callback any record: its result follows that
// record's current value, 0.0 for zero (either sign) and 1.0 for anything
// else, NaN included, whatever the icon's own record, the variable's host
// value or the record's id say. It reads the record and changes nothing.
CheckOutcome check_value_callback(const std::string& module, const CheckOptions& options) {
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
  StagedModule s(module, options, StagedModule::STARTED);
  PanelHost& host = s.host;
  ELEMENT_ICON* icon = first_static_icon(host);
  if (!icon || !icon->source_fn) return {false, "the gauge has no icon with a value callback"};
  // The module's other records of the variable: those a click looks up.
  std::vector<MODULE_VAR*> others = {&icon->source_var};
  const auto clicks = host.trace().mark();
  for (const MOUSERECT* r : host.mouse_list().records) {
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
                       describe_value(c.value) + " (the module's records of " +
                       hex(gauge::VAR_SELECTOR) + " holding " + describe_value(other) + ")";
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
    if (std::string err = changed_nothing(host, before, "the value callback", what); !err.empty())
      return fail(err);
  }
  return {true, ""};
}

CheckOutcome check_generate(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options, StagedModule::STARTED);
  for (uint32_t phase : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    std::string err = s.contract->generate(phase);
    if (!err.empty()) return fail(err);
  }
  return pass();
}

CheckOutcome check_draw(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options, StagedModule::STARTED);
  return outcome(s.contract->draw());
}

CheckOutcome check_kill(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options, StagedModule::STARTED);
  std::string err = s.contract->kill();
  if (err.empty()) {
    s.host.install();
    err = s.contract->kill();
  }
  return outcome(err);
}

CheckOutcome check_click(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options, StagedModule::STARTED);
  MOUSE_FUNCTION routine = nullptr;
  for (const MOUSERECT* r : s.host.mouse_list().records) {
    if (!routine) routine = r->mouse_function;
  }
  if (!routine) return fail("no region of the mouse list has a routine");

  // The routine itself, for each kind of selector value: only exactly 0
  // and 1 toggle.
  for (double v : {0.0, 1.0, -0.0, 2.0, 0.5, std::nextafter(1.0, 2.0), -1.0, double(NAN)}) {
    s.host.set_var(gauge::VAR_SELECTOR, v);
    std::string err = s.contract->mouse_routine(routine, {20, 20}, MOUSE_LEFTSINGLE);
    if (!err.empty()) return fail(err);
  }
  // Clicks through the host, on and around each region.
  const struct {
    PIXPOINT at;
    Button button;
  } clicks[] = {{{20, 20}, Button::LEFT},  {{80, 20}, Button::LEFT},   {{55, 30}, Button::LEFT},
                {{9, 4}, Button::LEFT},    {{98, 39}, Button::LEFT},   {{99, 20}, Button::LEFT},
                {{8, 20}, Button::LEFT},   {{140, 20}, Button::LEFT},  {{122, 6}, Button::LEFT},
                {{140, 5}, Button::LEFT},  {{156, 20}, Button::LEFT},  {{110, 20}, Button::LEFT},
                {{20, 20}, Button::RIGHT}, {{140, 20}, Button::RIGHT}, {{80, 20}, Button::MIDDLE},
                {{160, 38}, Button::LEFT}};
  s.host.set_var(gauge::VAR_SELECTOR, 0);
  for (const auto& c : clicks) {
    std::string err = s.contract->click(c.at, c.button);
    if (!err.empty()) return fail(err);
  }
  return pass();
}

// The gauge brought to its start through the contract, so the checker has
// seen every record the gauge hands over; "" when each step kept it.
std::string start_through(StagedModule& s) {
  std::string err = s.contract->query();
  if (err.empty()) err = s.contract->install(s.host.module_handle());
  if (err.empty()) err = s.contract->initialize();
  return err;
}

// The values worth setting every variable to: the edges of the doubles and
// the small whole numbers icons and rules tell apart.
const std::vector<double>& telling_values() {
  static const std::vector<double> values = {0.0,          1.0,      2.0,       3.0,    4.0,
                                             -0.0,         -1.0,     0.5,       1e9,    -1e9,
                                             std::nan(""), INFINITY, -INFINITY, DBL_MIN};
  return values;
}

// Update keeps the panel rules whatever the variables hold: all of them one
// value, and each alone non-zero.
CheckOutcome check_update_panel(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  if (std::string err = start_through(s); !err.empty()) return fail(err);
  const std::vector<uint32_t> ids = gauge_variables(s.host, *s.contract);
  for (double v : telling_values()) {
    for (uint32_t id : ids) s.host.set_var(id, v);
    if (std::string err = s.contract->update(); !err.empty()) return fail(err);
  }
  for (uint32_t lit : ids) {
    for (uint32_t id : ids) s.host.set_var(id, id == lit ? 1.0 : 0.0);
    if (std::string err = s.contract->update(); !err.empty()) return fail(err);
  }
  return pass();
}

bool same_result(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof a) == 0;
}

// Each icon's value callback: the host may hand it any record, and its
// result follows that record alone, whatever the module's own records of
// the variable and its host value say; it picks one of the icon's images;
// it reads the record and changes nothing.
CheckOutcome check_value_callback_panel(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  if (std::string err = start_through(s); !err.empty()) return fail(err);
  PanelHost& host = s.host;
  size_t n = 0, callbacks = 0;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    const std::string label = gauge::element_label(n++, e->resource_id);
    if (e->element_type != ELEMENT_TYPE_ICON || !host.contains(e, sizeof(ELEMENT_ICON))) continue;
    auto* icon = reinterpret_cast<ELEMENT_ICON*>(e);
    if (!icon->source_fn) continue;
    ++callbacks;
    const uint32_t id = icon->source_var.id;
    std::vector<MODULE_VAR*> others = {&icon->source_var};
    for (const MODULE_VAR* v : s.contract->vars_seen()) {
      if (v->id == id) others.push_back(const_cast<MODULE_VAR*>(v));
    }
    auto record = std::make_unique<MODULE_VAR>();  // in the host's memory
    for (double value : telling_values()) {
      const std::string what =
          "for a record of variable " + hex(id) + " with value " + describe_value(value);
      double results[2] = {0, 0};
      const double held[2] = {value, value == 0.0 ? 1.0 : 0.0};
      for (int k = 0; k < 2; ++k) {
        for (MODULE_VAR* v : others) v->var_value = v->var_old = held[k];
        host.set_var(id, held[k]);
        *record = MODULE_VAR{id, nullptr, 0, value, held[k]};
        const MODULE_VAR handed = *record;
        const std::vector<SectionBytes> before = snapshot_writable(host);
        const auto mark = host.trace().mark();
        results[k] = host.call_value_callback(icon->source_fn, record.get());
        std::vector<std::string> calls_made = service_calls(host, mark);
        if (!calls_made.empty())
          return fail(label + "'s value callback called " + calls_made[0] + " " + what +
                      "; it must only read the record");
        if (memcmp(&handed, record.get(), sizeof handed) != 0)
          return fail(label + "'s value callback changed the record it was handed " + what +
                      "; it must only read it");
        // What the host itself wrote into the module's records is put back
        // before comparing.
        if (std::string err = changed_nothing(host, before, "the value callback", what);
            !err.empty())
          return fail(label + ": " + err);
      }
      if (!same_result(results[0], results[1]))
        return fail(label + "'s value callback returned " + describe_value(results[0]) + " " +
                    what + " while the module's records of " + hex(id) + " held " +
                    describe_value(held[0]) + ", and " + describe_value(results[1]) +
                    " while they held " + describe_value(held[1]) +
                    "; it must follow the record it is handed");
      const double r = results[0];
      if (icon->switch_type == ICON_SWITCH_TYPE_SET_CUR_ICON &&
          !(r >= 0 && r < double(icon->picture_count) && r == std::floor(r)))
        return fail(label + "'s value callback returned " + describe_value(r) + " " + what +
                    "; it picks an icon, a whole number from 0 to " +
                    std::to_string(int64_t(icon->picture_count) - 1));
    }
  }
  return pass(callbacks ? std::to_string(callbacks) + " value callback" + (callbacks > 1 ? "s" : "")
                        : "the gauge has no icon with a value callback");
}

// Clicks on every region of the gauge's mouse list, and around it, with
// each button and its variables at telling values: each region's routine,
// through the host and called straight, keeps the panel rules.
CheckOutcome check_click_panel(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  if (std::string err = start_through(s); !err.empty()) return fail(err);
  PanelHost& host = s.host;
  if (!host.mouse_registered()) return pass("the gauge has no mouse list");
  const std::vector<uint32_t> ids = gauge_variables(host, *s.contract);
  size_t regions = 0;
  for (const MOUSERECT* r : host.mouse_list().records) {
    if (r->rect_type != MOUSE_RECT_CHILD) continue;
    ++regions;
    const PIXPOINT points[] = {{r->x + r->width / 2, r->y + r->height / 2},
                               {r->x, r->y},
                               {r->x + r->width - 1, r->y + r->height - 1},
                               {r->x - 1, r->y - 1}};
    for (double v : {0.0, 1.0, 2.0, -0.0, 0.5, -1.0, double(NAN)}) {
      for (uint32_t id : ids) host.set_var(id, v);
      for (const PIXPOINT& p : points) {
        for (Button b : {Button::LEFT, Button::RIGHT, Button::MIDDLE}) {
          if (std::string err = s.contract->click(p, b); !err.empty()) return fail(err);
        }
      }
      if (r->mouse_function) {
        std::string err = s.contract->mouse_routine(r->mouse_function, points[0], r->mouse_flags);
        if (!err.empty()) return fail(err);
      }
    }
  }
  return pass(std::to_string(regions) + " region" + (regions == 1 ? "" : "s"));
}

// The whole life, every routine and a click on each region, carrying on
// past faults; returns every fault the host saw.
std::vector<Fault> faults_over_a_life(const std::string& module, const CheckOptions& options) {
  PanelHost host(options.host_options());
  host.load(module);
  auto step = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const HostError&) {
    }
  };
  step([&] { host.query(); });
  step([&] { host.install(); });
  step([&] { host.initialize(); });
  // Every variable the gauge names (its icons' and those it has handed
  // the host so far), and a click on the middle of each region.
  std::set<uint32_t> ids;
  for (const BoundaryCall& c : host.trace().since(0)) {
    if (c.from_module() && is_variable_service(c.call)) ids.insert(c.var_id);
  }
  for (ELEMENT_HEADER* e : static_chain(host)) {
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON)))
      ids.insert(reinterpret_cast<ELEMENT_ICON*>(e)->source_var.id);
  }
  for (uint32_t id : {gauge::VAR_LAMP_A, gauge::VAR_LAMP_B, gauge::VAR_SELECTOR}) ids.insert(id);
  std::vector<PIXPOINT> points = {{20, 20}, {80, 20}, {140, 20}};
  for (const MOUSERECT* r : host.mouse_list().records) {
    if (r->rect_type == MOUSE_RECT_CHILD)
      points.push_back({r->x + r->width / 2, r->y + r->height / 2});
  }
  for (double v : {0.0, 1.0, 2.0}) {
    for (uint32_t id : ids) host.set_var(id, id == gauge::VAR_LAMP_B ? 1.0 : v);
    step([&] { host.update(); });
    step([&] { host.generate(uint32_t(v)); });
    step([&] { host.draw(); });
    for (PIXPOINT p : points) step([&] { host.click(p); });
  }
  step([&] { host.kill(); });
  std::vector<Fault> faults = host.faults();
  host.unload();
  return faults;
}

CheckOutcome faults_of_kind(const std::string& module, const CheckOptions& options,
                            std::initializer_list<FaultKind> kinds) {
  std::vector<std::string> found;
  for (const Fault& f : faults_over_a_life(module, options)) {
    if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) continue;
    std::string line = f.message();
    if (std::find(found.begin(), found.end(), line) == found.end()) found.push_back(line);
  }
  return found.empty() ? pass() : fail(join(found, "; "));
}

CheckOutcome check_positions(const std::string& module, const CheckOptions& options) {
  return faults_of_kind(module, options, {FaultKind::ILLEGAL_POSITION, FaultKind::OUTSIDE_MODULE});
}

CheckOutcome check_stack(const std::string& module, const CheckOptions& options) {
  return faults_of_kind(module, options, {FaultKind::UNBALANCED_STACK});
}

}  // namespace

const std::vector<ValidateCheck>& lifecycle_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"lifecycle.entry",
       "the entry routine returns 1 for each reason the system calls it with and touches nothing",
       check_entry},
      {"lifecycle.query", "query hands the root element to element_list_query", check_query},
      {"lifecycle.install",
       "install builds the elements, then installs and registers the gauge's mouse list (if it "
       "has one), sized by the root's image",
       check_install},
      {"lifecycle.initialize",
       "initialize sets up the elements and binds the gauge's own variable records",
       check_initialize},
      {"lifecycle.update",
       "update refreshes the elements once, after every flag it sets, looking up only records it "
       "has bound",
       check_update_panel},
      {"lifecycle.icon-value",
       "each icon's value callback follows the record it is handed and picks one of its icons",
       check_value_callback_panel},
      {"lifecycle.generate", "generate passes the phase to element_list_generate unchanged",
       check_generate},
      {"lifecycle.draw", "draw plots the element chain", check_draw},
      {"lifecycle.kill", "kill withdraws the mouse list (if any), then destroys the elements",
       check_kill},
      {"lifecycle.click",
       "a click on each region runs its routine, which hands the variable services the gauge's "
       "own records and calls no element or mouse service",
       check_click_panel},
      {"lifecycle.positions", "no routine calls a service position the host does not serve",
       check_positions},
      {"lifecycle.stack", "every routine leaves the stack and callee-saved registers balanced",
       check_stack},
  };
  return checks;
}

const std::vector<ValidateCheck>& our_gauge_lifecycle_checks() {
  const std::string lamp_vars = hex(gauge::VAR_LAMP_A) + " and " + hex(gauge::VAR_LAMP_B),
                    selector = hex(gauge::VAR_SELECTOR);
  static const std::vector<ValidateCheck> checks = {
      {"lifecycle.query", "query hands the root element to element_list_query", check_query},
      {"lifecycle.install",
       "install builds the elements, then installs and registers the mouse list, sized by the "
       "background",
       check_install},
      {"lifecycle.initialize", "initialize sets up the elements, then binds " + lamp_vars,
       check_initialize},
      {"lifecycle.update",
       "update looks up " + lamp_vars + ", sets the lamp's hidden bit, then refreshes the elements",
       check_update},
      {"lifecycle.icon-value",
       "the icon's value callback follows the record it is handed: 0 for zero, 1 otherwise",
       check_value_callback},
      {"lifecycle.generate", "generate passes the phase to element_list_generate unchanged",
       check_generate},
      {"lifecycle.draw", "draw plots the element chain", check_draw},
      {"lifecycle.kill", "kill withdraws the mouse list, then destroys the elements", check_kill},
      {"lifecycle.click",
       "a left click on the selector looks up its own record of " + selector +
           ", plays the click sound and toggles " + selector +
           " while it is 0 or 1; on the third button it sends " + hex(gauge::EVENT_THIRD_BUTTON),
       check_click},
  };
  return checks;
}

}  // namespace panelhost

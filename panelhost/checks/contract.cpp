/*
 * Drives a gauge through the host step by step and judges each step by the service calls the
 * module made, giving back "" or a line with what was expected and what came. A step marks the
 * trace, lets the host run the routine, then reads the calls back. Under PANEL_RULES they go to
 * panel_calls, which looks at element, mouse and variable services only; otherwise compare wants
 * one exact sequence. Addresses learned in one step, such as rects_ and lamp_a_, bind the later
 * ones, so the order of the steps matters.
 */
#include "contract.h"

#include <cmath>
#include <cstdio>

#include "script/words.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// Addresses are held as 32-bit words, like the arguments of a BoundaryCall, so that the two
// compare with ==. Turning such a word back into a pointer relies on 32-bit addresses.
uint32_t word_of(const void* p) { return uint32_t(uintptr_t(p)); }

using gauge::CLICK_SOUND;
using gauge::CLICK_SOUND_FLAGS;

// Where a click lands, by the gauge's own regions; the host reads clicks
// only within the background.
enum class Target { NOTHING, SELECTOR, THIRD_BUTTON };

// The right and bottom edges lie outside: a region with x 10 and width 5 takes in 10 to 14, so
// neighbours that touch share no point.
bool in_region(PIXPOINT p, size_t region) {
  const gauge_records::Rect& r = gauge_records::RECTS[region];
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The selector is asked first, so it wins any point that both regions cover.
Target target(PIXPOINT p, PanelHost::MouseButton button) {
  if (button != PanelHost::MouseButton::LEFT) return Target::NOTHING;
  if (p.x < 0 || p.y < 0 || p.x >= gauge::WIDTH || p.y >= gauge::HEIGHT) return Target::NOTHING;
  if (in_region(p, gauge::SELECTOR_REGION)) return Target::SELECTOR;
  if (in_region(p, gauge::THIRD_BUTTON_REGION)) return Target::THIRD_BUTTON;
  return Target::NOTHING;
}

template <typename Events>
std::string events_text(const Events& events) {
  if (events.empty()) return "no event";
  std::string s;
  for (const PanelHost::SentEvent& e : events) {
    if (!s.empty()) s += ", ";
    s += "event " + hex(e.id) + " value " + std::to_string(e.value);
  }
  return s;
}

}  // namespace

// Takes down what the element chain looks like before any step runs: the icons' variable records,
// the lamp with its flags, and the span of memory each element fills. Later steps are measured
// against these.
Contract::Contract(PanelHost& host, Rules rules) : host_(host), rules_(rules) {
  root_ = host.root();
  for (ELEMENT_HEADER* e : static_chain(host)) {
    // The bounds are tested for the whole ELEMENT_ICON, since the header alone does not show that
    // source_var lies within the module.
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON)))
      icon_records_.insert(word_of(&reinterpret_cast<ELEMENT_ICON*>(e)->source_var));
  }
  for (ELEMENT_HEADER* e : static_chain(host)) {
    // Testing lamp_ keeps the first match when several elements use the bitmap.
    if (e->element_type == ELEMENT_TYPE_STATIC_IMAGE && e->resource_id == gauge::LAMP_BITMAP &&
        !lamp_)
      lamp_ = e;
  }
  icon_ = first_static_icon(host);
  // The hidden bit is masked out because update may change it; the remaining bits are the baseline
  // that update compares with.
  if (lamp_) lamp_other_bits_ = lamp_->image_flags & ~uint32_t(IMAGE_HIDDEN);
  size_t n = 0;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    bool icon = e->element_type == ELEMENT_TYPE_ICON;
    // The label carries the element's place in the chain, counted from 0, so a message can name
    // the element an address falls into.
    element_records_.push_back(
        {word_of(e), uint32_t(icon ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE)),
         gauge::element_label(n++, e->resource_id)});
  }
}

// Has to come right before the host runs a routine: the marks divide that routine's calls and
// events from those of earlier steps.
void Contract::begin() {
  trace_mark_ = host_.trace().mark();
  events_mark_ = host_.events().mark();
}

// Gathers the variable records inside the module that this step's calls handed over. A record
// counts as bound once initialize_var got it; being sets, both take repeated calls without harm.
void Contract::note_vars() {
  for (const BoundaryCall& c : calls()) {
    if (!c.from_module() || c.args.empty() || !is_variable_service(c.call)) continue;
    auto* var = reinterpret_cast<const MODULE_VAR*>(uintptr_t(c.args[0]));
    if (!host_.contains(var, sizeof *var)) continue;
    vars_seen_.insert(var);
    if (c.is(Call::INITIALIZE_VAR)) bound_.insert(var);
  }
}

std::string Contract::list(const std::vector<const BoundaryCall*>& calls) const {
  if (calls.empty()) return "no service call";
  std::string s;
  for (const BoundaryCall* c : calls) s += (s.empty() ? "" : ", ") + describe(*c);
  return s;
}

// The check that each step under PANEL_RULES shares; "" means it passed. With element_call null no
// element service may be called, otherwise exactly one, with the root as its first argument and,
// if has_second, `second` as the next. Mouse calls are refused only for Mouse::NONE; for INSTALL
// and KILL, panel_install and panel_kill check them afterwards.
std::string Contract::panel_calls(const std::string& routine, const Call* element_call,
                                  bool has_second, uint32_t second, Mouse mouse,
                                  bool bound_lookups) {
  std::vector<const BoundaryCall*> element, mouse_calls;
  for (const BoundaryCall& c : calls()) {
    if (!c.from_module()) continue;
    if (is_element_list_service(c.call)) element.push_back(&c);
    if (is_mouse_list_service(c.call)) mouse_calls.push_back(&c);
    if (!is_variable_service(c.call) || c.args.empty()) continue;
    const uint32_t record = c.args[0];
    if (!host_.contains(reinterpret_cast<const void*>(uintptr_t(record)), sizeof(MODULE_VAR)))
      return routine + ": handed " + call_name(c.call) +
             " a variable record outside the module, at " + hex(record) +
             "; it must hand over a record of its own";
    for (const Span& s : element_records_) {
      // The subtraction is unsigned, so one comparison tests both ends: with a start of 0x1000 and
      // a size of 0x40, record 0x1010 gives 0x10 and is inside, while 0x0FFF wraps to 0xFFFFFFFF
      // and is outside. The span is needed to name the element; icon_records_ decides that the
      // record is an icon's.
      if (icon_records_.count(record) && record - s.start < s.size)
        return routine + ": handed " + call_name(c.call) + " the variable record at " + s.what +
               " + " + std::to_string(record - s.start) +
               ", an icon's, which the host fills; it must hand over a record of its own";
    }
    auto* var = reinterpret_cast<const MODULE_VAR*>(uintptr_t(record));
    // Calls are taken in trace order, so a record bound earlier in the same step may be looked up,
    // but one bound only after its lookup fails.
    if (c.is(Call::INITIALIZE_VAR)) bound_.insert(var);
    // Until initialize has run under these rules initialized_ is false, and lookups through
    // unbound records pass.
    if (bound_lookups && initialized_ && c.is(Call::LOOKUP_VAR) && !bound_.count(var))
      return routine + ": looked up variable " + hex(c.var_id) +
             " through a record never bound by initialize_var; initialize binds each record "
             "its routines look up";
  }
  note_vars();
  bool ok = element_call ? element.size() == 1 : element.empty();
  if (ok && element_call) {
    const BoundaryCall& c = *element[0];
    // The argument counts are tested before the arguments are read, so a call with too few fails
    // as a mismatch.
    ok = c.call == *element_call && !c.args.empty() && c.args[0] == word_of(root_) &&
         (!has_second || (c.args.size() > 1 && c.args[1] == second));
  }
  if (!ok) {
    std::string want = "no element service";
    // The wanted call is built as a BoundaryCall and put through describe, so that both halves of
    // the message read alike.
    if (element_call) {
      BoundaryCall w;
      w.direction = BoundaryCall::MODULE_TO_HOST;
      w.call = *element_call;
      w.args = {word_of(root_)};
      if (has_second) w.args.push_back(second);
      want = "one " + describe(w);
    }
    return routine + ": expected " + want + "; got " + list(element);
  }
  if (mouse == Mouse::NONE && !mouse_calls.empty())
    return routine + ": called " + describe(*mouse_calls[0]) +
           "; only install and kill hand over or withdraw the mouse list";
  return "";
}

// Install builds the elements first; then, for a gauge with a mouse list,
// installs it (sized by the root's built image) and registers it, in that
// order. A gauge without one makes no mouse call.
std::string Contract::panel_install(uint32_t value) {
  const Call element = Call::ELEMENT_LIST_INSTALL;
  std::string err = panel_calls("install", &element, true, value, Mouse::INSTALL, false);
  if (!err.empty()) return err;
  // Keeps the element install and the mouse calls in the order they were made; variable calls in
  // between do not disturb it.
  std::vector<const BoundaryCall*> order;
  for (const BoundaryCall& c : calls()) {
    if (c.from_module() && (is_mouse_list_service(c.call) || c.is(Call::ELEMENT_LIST_INSTALL)))
      order.push_back(&c);
  }
  // Only the element install is left, which panel_calls has already checked: a gauge without a
  // mouse list ends here.
  if (order.size() == 1) return "";
  const uint32_t gauge = word_of(host_.gauge());
  auto* root = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root_);
  // Stays 0 when the root is missing, is no static image or has no built image; then no size but 0
  // is accepted below.
  uint32_t size = 0;
  if (root && root->header.element_type == ELEMENT_TYPE_STATIC_IMAGE && root->image_data.final)
    size = word_of(&root->image_data.final->dim);
  // The count of calls and of arguments comes first, as the later terms index into them. On the
  // first install rects_ is 0 and any list inside the module will do; after that the same address
  // must come back.
  bool ok = order.size() == 3 && order[0]->is(Call::ELEMENT_LIST_INSTALL) &&
            order[1]->is(Call::MOUSE_LIST_INSTALL) && order[2]->is(Call::MOUSE_LIST_REGISTER) &&
            order[1]->args.size() == 3 && order[2]->args.size() == 2 &&
            order[1]->args[0] == order[2]->args[0] && order[1]->args[1] == gauge &&
            order[2]->args[1] == gauge && (!rects_ || order[1]->args[0] == rects_) &&
            host_.contains(reinterpret_cast<const void*>(uintptr_t(order[1]->args[0])),
                           sizeof(MOUSERECT));
  if (ok && order[1]->args[2] != size) {
    // Another record of the same size will do, but not another size.
    auto* p = reinterpret_cast<const PIXPOINT*>(uintptr_t(order[1]->args[2]));
    const PIXPOINT* built = size ? reinterpret_cast<const PIXPOINT*>(uintptr_t(size)) : nullptr;
    ok = built && host_.contains(p, sizeof *p) && p->x == built->x && p->y == built->y;
  }
  if (!ok)
    return "install: expected element_list_install(root, " + hex(value) +
           "), then mouse_list_install(rects, gauge, size of the root's image), "
           "mouse_list_register(rects, gauge), or no mouse call; got " +
           list(order);
  rects_ = order[1]->args[0];
  if (!host_.mouse_registered()) return "install: the mouse list is not registered afterwards";
  return "";
}

// Kill withdraws a registered mouse list before the elements go.
std::string Contract::panel_kill() {
  // Read before the host runs kill, because the routine withdraws the list and these values would
  // be gone.
  const bool registered = host_.mouse_registered();
  const uint32_t rects = word_of(host_.mouse_rects());
  begin();
  host_.kill();
  const Call element = Call::ELEMENT_LIST_KILL;
  std::string err = panel_calls("kill", &element, false, 0, Mouse::KILL, false);
  if (!err.empty()) return err;
  std::vector<const BoundaryCall*> order;
  for (const BoundaryCall& c : calls()) {
    if (c.from_module() && (is_mouse_list_service(c.call) || c.is(Call::ELEMENT_LIST_KILL)))
      order.push_back(&c);
  }
  const uint32_t gauge = word_of(host_.gauge());
  // With no list registered, the element kill may stand alone or follow an unregister call, whose
  // arguments are then not looked at. With one registered, the unregister call must come first and
  // name that list and this gauge.
  bool ok = !registered ? order.size() == 1 ||
                              (order.size() == 2 && order[0]->is(Call::MOUSE_LIST_UNREGISTER))
                        : order.size() == 2 && order[0]->is(Call::MOUSE_LIST_UNREGISTER) &&
                              order[0]->args.size() == 2 && order[0]->args[0] == rects &&
                              order[0]->args[1] == gauge;
  if (!ok)
    return std::string("kill: expected ") +
           (registered ? "mouse_list_unregister(rects, gauge), then " : "") +
           "element_list_kill(root); got " + list(order);
  if (host_.mouse_registered()) return "kill: the mouse list is still registered afterwards";
  return "";
}

// Update refreshes the chain once; every flag it sets, it sets before the
// refresh, which draws what the refresh saw.
std::string Contract::panel_update() {
  begin();
  host_.update();
  const Call element = Call::ELEMENT_LIST_UPDATE;
  std::string err = panel_calls("update", &element, false, 0, Mouse::NONE, true);
  if (!err.empty()) return err;
  size_t n = 0;
  for (ELEMENT_HEADER* e : static_chain(host_)) {
    // Compares the flags recorded when the element was refreshed with those it has now. Elements
    // without a state, or not refreshed, are passed over but still counted, so that n stays the
    // place in the chain.
    const ElementState* state = host_.element_state(e);
    if (state && state->updated && state->flags_at_update != e->image_flags)
      return "update: " + gauge::element_label(n, e->resource_id) + "'s image flags changed from " +
             hex(state->flags_at_update) + " to " + hex(e->image_flags) +
             " after element_list_update";
    ++n;
  }
  return "";
}

// A click's routine calls no element or mouse service, and hands the
// variable services the gauge's own records.
std::string Contract::panel_click(const std::string& what) {
  return panel_calls(what, nullptr, false, 0, Mouse::NONE, false);
}

std::string Contract::describe(const BoundaryCall& c) const {
  return panelhost::describe(c, CallText::SIGNATURE, host_.arg_names(rects_));
}

// A wanted call reads as the call it wants: its learned records by what
// they are, the rest as words.
std::string Contract::describe(const Want& w) const {
  // Dressed up as a BoundaryCall so that the same describe writes wanted and made calls. Its args
  // match w.args one for one, which lets the naming function below use i in either.
  BoundaryCall c;
  c.direction = BoundaryCall::MODULE_TO_HOST;
  c.call = w.call;
  c.var_id = w.var_id;
  for (const Arg& a : w.args) c.args.push_back(a.value);
  if (w.call == Call::PLAY_SOUND) c.text = CLICK_SOUND;
  const uint32_t gauge = word_of(host_.gauge());
  return panelhost::describe(c, CallText::SIGNATURE,
                             [&](const BoundaryCall& call, size_t i, uint32_t v) -> std::string {
                               const Arg& a = w.args[i];
                               // Asked before the general case, since rects_ is a learned address
                               // too and would otherwise read as "record".
                               if (a.learn == &rects_) return "rects";
                               if (a.learn) return w.var_id ? "var " + hex(w.var_id) : "record";
                               // A zero argument gets no name, even if the root is null.
                               if (v && v == word_of(root_) && is_element_list_service(call.call))
                                 return "root";
                               if (v && v == gauge) return "gauge";
                               if (call.call == Call::MOUSE_LIST_INSTALL && i == 2) return "size";
                               return "";
                             });
}

// Passes only if the module's calls are the wanted ones in number, order, variable and arguments.
// Variable records are noted first, so they are kept even when the step fails.
std::string Contract::compare(const char* routine, const Want* want, size_t count) {
  note_vars();
  std::vector<const BoundaryCall*>& got = got_;
  got.clear();
  for (const BoundaryCall& c : calls()) {
    if (c.from_module()) got.push_back(&c);
  }
  // Equal counts also keep want[i] within its array in the loop.
  bool same = got.size() == count;
  for (size_t i = 0; same && i < got.size(); ++i) {
    const BoundaryCall& c = *got[i];
    const Want& w = want[i];
    if (c.call != w.call || c.args.size() != w.args.size() || c.var_id != w.var_id) {
      same = false;
      break;
    }
    // A plain argument must equal its value. A learned one is taken from the call the first time,
    // if it lies inside the module, and must match from then on. In install, for example,
    // mouse_list_install sets rects_ and mouse_list_register right after it must hand over the
    // same address.
    for (size_t k = 0; same && k < w.args.size(); ++k) {
      const Arg& a = w.args[k];
      if (!a.learn) {
        same = c.args[k] == a.value;
      } else if (*a.learn) {
        same = c.args[k] == *a.learn;
      } else if (host_.contains(reinterpret_cast<const void*>(uintptr_t(c.args[k])), a.size)) {
        *a.learn = c.args[k];
      } else {
        same = false;
      }
    }
  }
  if (same) return "";
  auto list = [](const std::vector<std::string>& calls) {
    if (calls.empty()) return std::string("no service call");
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : ", ") + c;
    return s;
  };
  std::vector<std::string> wanted, made;
  for (size_t i = 0; i < count; ++i) wanted.push_back(describe(want[i]));
  for (const BoundaryCall* c : got) made.push_back(describe(*c));
  return std::string(routine) + ": expected " + list(wanted) + "; got " + list(made);
}

std::string Contract::query() {
  begin();
  host_.query();
  // Shows how the two rules differ: here variable calls may accompany the one element_list_query,
  // while compare below accepts that call and no other from the module.
  if (rules_ == PANEL_RULES) {
    const Call element = Call::ELEMENT_LIST_QUERY;
    return panel_calls("query", &element, false, 0, Mouse::NONE, false);
  }
  return compare("query", {{Call::ELEMENT_LIST_QUERY, {pointer(root_)}}});
}

std::string Contract::install(uint32_t value) {
  begin();
  host_.install(value);
  if (rules_ == PANEL_RULES) return panel_install(value);
  // The size handed to the mouse list is that of the image the host built
  // for the root during element_list_install.
  uint32_t size = 0;
  auto* root = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root_);
  if (root && root->header.element_type == ELEMENT_TYPE_STATIC_IMAGE && root->image_data.final)
    size = word_of(&root->image_data.final->dim);
  const GAUGEHDR* gauge = host_.gauge();
  std::string err =
      compare("install",
              {{Call::ELEMENT_LIST_INSTALL, {pointer(root_), word(value)}},
               {Call::MOUSE_LIST_INSTALL,
                {learned(&rects_, sizeof(MOUSERECT)), pointer(gauge), word(size)}},
               {Call::MOUSE_LIST_REGISTER, {learned(&rects_, sizeof(MOUSERECT)), pointer(gauge)}}});
  if (err.empty() && !host_.mouse_registered())
    err = "install: the mouse list is not registered afterwards";
  return err;
}

std::string Contract::initialize() {
  begin();
  host_.initialize();
  if (rules_ == PANEL_RULES) {
    const Call element = Call::ELEMENT_LIST_INITIALIZE;
    // Set before the result is known, so later steps demand bound records even if this one fails.
    // Lookups made during initialize itself are not held to that.
    initialized_ = true;
    return panel_calls("initialize", &element, false, 0, Mouse::NONE, false);
  }
  // The two records learned here are the ones update must look up again, each for its own
  // variable.
  return compare(
      "initialize",
      {{Call::ELEMENT_LIST_INITIALIZE, {pointer(root_)}},
       {Call::INITIALIZE_VAR, {learned(&lamp_a_, sizeof(MODULE_VAR))}, gauge::VAR_LAMP_A},
       {Call::INITIALIZE_VAR, {learned(&lamp_b_, sizeof(MODULE_VAR))}, gauge::VAR_LAMP_B}});
}

std::string Contract::update() {
  if (rules_ == PANEL_RULES) return panel_update();
  // Taken before the routine runs; the lamp and the selector's icon are judged by these values.
  double a = host_.var(gauge::VAR_LAMP_A);
  double b = host_.var(gauge::VAR_LAMP_B);
  double selector = host_.var(gauge::VAR_SELECTOR);
  begin();
  host_.update();
  // Both lookups must come before element_list_update, since the refresh draws from the flags the
  // routine sets after them.
  std::string err = compare(
      "update", {{Call::LOOKUP_VAR, {learned(&lamp_a_, sizeof(MODULE_VAR))}, gauge::VAR_LAMP_A},
                 {Call::LOOKUP_VAR, {learned(&lamp_b_, sizeof(MODULE_VAR))}, gauge::VAR_LAMP_B},
                 {Call::ELEMENT_LIST_UPDATE, {pointer(root_)}}});
  if (!err.empty()) return err;

  // The lamp rule: shown exactly while both variables are non-zero (-0.0
  // is zero, NaN is not), and only the hidden bit ever changes.
  if (!lamp_)
    return "update: the gauge has no lamp element (a static image of bitmap " +
           hex(gauge::LAMP_BITMAP) + ")";
  uint32_t flags = lamp_->image_flags;
  if ((flags & ~uint32_t(IMAGE_HIDDEN)) != lamp_other_bits_)
    return "update: the lamp's image flags became " + hex(flags) + "; only bit " +
           hex(IMAGE_HIDDEN) + " may change";
  bool shown = a != 0.0 && b != 0.0;
  bool hidden = flags & IMAGE_HIDDEN;
  // Exactly one of the two must be true. With variables 1 and 0 shown is false, so the hidden bit
  // must be set; with 1 and 1 it must be clear.
  if (hidden == shown)
    return std::string("update: lamp ") + (hidden ? "hidden" : "shown") + " with variable " +
           hex(gauge::VAR_LAMP_A) + " = " + describe_value(a) + " and " + hex(gauge::VAR_LAMP_B) +
           " = " + describe_value(b);
  const ElementState* lamp = host_.element_state(lamp_);
  // A flag set too late would pass the test above, yet the refresh would have worked with the old
  // one.
  if (lamp && lamp->updated && lamp->flags_at_update != flags)
    return "update: the lamp's hidden bit changed after element_list_update";

  // The refresh asks the selector's callback: 0 lights NAV, 1 GPS.
  double icon = selector == 0.0 ? 0.0 : 1.0;
  for (const BoundaryCall& c : calls()) {
    if (!c.is(Call::ICON_VALUE_CALLBACK)) continue;
    if (!(c.result == icon))
      return "update: the selector's value callback gave " + describe_value(c.result) +
             " for variable " + hex(gauge::VAR_SELECTOR) + " = " + describe_value(selector) +
             ", expected " + describe_value(icon);
  }
  return "";
}

std::string Contract::generate(uint32_t phase) {
  begin();
  host_.generate(phase);
  if (rules_ == PANEL_RULES) {
    const Call element = Call::ELEMENT_LIST_GENERATE;
    // The phase must reach the element service unchanged, as the argument after the root.
    return panel_calls("generate", &element, true, phase, Mouse::NONE, true);
  }
  return compare("generate", {{Call::ELEMENT_LIST_GENERATE, {pointer(root_), word(phase)}}});
}

std::string Contract::draw() {
  begin();
  host_.draw();
  if (rules_ == PANEL_RULES) {
    const Call element = Call::ELEMENT_LIST_PLOT;
    return panel_calls("draw", &element, false, 0, Mouse::NONE, true);
  }
  return compare("draw", {{Call::ELEMENT_LIST_PLOT, {pointer(root_)}}});
}

std::string Contract::kill() {
  if (rules_ == PANEL_RULES) return panel_kill();
  begin();
  host_.kill();
  // The list must be withdrawn before the elements go, and it must be the one install handed over,
  // as rects_ still holds its address.
  std::string err = compare(
      "kill",
      {{Call::MOUSE_LIST_UNREGISTER, {learned(&rects_, sizeof(MOUSERECT)), pointer(host_.gauge())}},
       {Call::ELEMENT_LIST_KILL, {pointer(root_)}}});
  if (err.empty() && host_.mouse_registered())
    err = "kill: the mouse list is still registered afterwards";
  return err;
}

std::string Contract::click(PIXPOINT point, PanelHost::MouseButton button) {
  // These rules expect nothing about where a click lands; only the service calls made during it
  // count.
  if (rules_ == PANEL_RULES) {
    begin();
    host_.click(point, button);
    return panel_click(std::string("click (") + button_name(button) + ") at (" +
                       std::to_string(point.x) + ", " + std::to_string(point.y) + ")");
  }
  // Worked out before the click, as is the selector's value, because the click may change what
  // they depend on. Without a registered mouse list no point is expected to do anything.
  Target expected = host_.mouse_registered() ? target(point, button) : Target::NOTHING;
  double selector = host_.var(gauge::VAR_SELECTOR);
  begin();
  PanelHost::ClickResult r = host_.click(point, button);
  char what[80];
  snprintf(what, sizeof what, "click (%s) at (%d, %d)", button_name(button), int(point.x),
           int(point.y));
  // First what the host did with the click is compared with the region hit; the calls and events
  // it led to are checked after that.
  bool as_expected =
      expected == Target::SELECTOR ? r.action == PanelHost::ClickResult::ROUTINE
      : expected == Target::THIRD_BUTTON
          ? r.action == PanelHost::ClickResult::EVENT && r.event_id == gauge::EVENT_THIRD_BUTTON
          : r.action == PanelHost::ClickResult::NOTHING;
  if (!as_expected) {
    const std::string wanted = expected == Target::SELECTOR ? "the selector's routine"
                               : expected == Target::THIRD_BUTTON
                                   ? "event " + hex(gauge::EVENT_THIRD_BUTTON)
                                   : "nothing";
    std::string got = r.action == PanelHost::ClickResult::ROUTINE ? "the routine of region "
                      : r.action == PanelHost::ClickResult::EVENT
                          ? "event " + hex(r.event_id) + " from region "
                          : "nothing from region ";
    return std::string(what) + ": expected " + wanted + ", got " + got + std::to_string(r.region);
  }
  if (expected == Target::SELECTOR) return selector_behaviour(what, selector);
  // An empty list wants no service call at all: the third button and the points outside both
  // regions must not run module code that calls the host.
  std::string err = compare(what, {});
  if (!err.empty()) return err;
  std::vector<PanelHost::SentEvent> events;
  if (expected == Target::THIRD_BUTTON) events.push_back({gauge::EVENT_THIRD_BUTTON, 0});
  auto sent = this->events();
  // The third button must send one event with value 0, other points none. Comparing the sizes
  // first ensures that sent[0] exists when it is read.
  if (sent.size() != events.size() ||
      (!events.empty() && (sent[0].id != events[0].id || sent[0].value != events[0].value)))
    return std::string(what) + ": expected " + events_text(events) + ", got " + events_text(sent);
  return "";
}

// Calls the routine directly, without looking for a region under the point, so it can be tried
// with any point and flags. The strict rules hold it to the same behaviour as a click on the
// selector and also want 0 returned.
std::string Contract::mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags) {
  if (rules_ == PANEL_RULES) {
    begin();
    host_.call_mouse_routine(fn, point, flags);
    return panel_click("a region's routine");
  }
  double selector = host_.var(gauge::VAR_SELECTOR);
  begin();
  int32_t result = host_.call_mouse_routine(fn, point, flags);
  std::string what = "the selector's routine";
  std::string err = selector_behaviour(what, selector);
  if (err.empty() && result != 0) err = what + ": returned " + std::to_string(result) + ", not 0";
  return err;
}

// A click on the selector looks the variable up and, while it is exactly 0
// or 1, plays the click sound and then asks the host to toggle it.
std::string Contract::selector_behaviour(const std::string& what, double selector) {
  std::vector<Want> want = {
      {Call::LOOKUP_VAR, {learned(&selector_, sizeof(MODULE_VAR))}, gauge::VAR_SELECTOR}};
  // With 0.5, 2 or NaN only the lookup is wanted, and a sound or a toggle fails the step.
  bool toggles = selector == 0.0 || selector == 1.0;
  if (toggles) {
    want.push_back({Call::PLAY_SOUND,
                    {learned(&sound_, sizeof CLICK_SOUND), word(0), word(CLICK_SOUND_FLAGS)}});
    want.push_back({Call::TRIGGER_KEY_EVENT, {word(gauge::EVENT_TOGGLE), word(0)}});
  }
  // Looks at the first lookup only, ahead of compare, so that a record outside the module gets a
  // message of its own instead of a general mismatch.
  for (const BoundaryCall& c : calls()) {
    if (!c.is(Call::LOOKUP_VAR)) continue;
    if (!host_.contains(reinterpret_cast<const void*>(uintptr_t(c.args[0])), sizeof(MODULE_VAR)))
      return what + ": looked up a variable record outside the module, at " + hex(c.args[0]) +
             "; it must look up the selector's own record of variable " + hex(gauge::VAR_SELECTOR);
    break;
  }
  std::string err = compare(what.c_str(), want);
  if (!err.empty())
    return err + " (variable " + hex(gauge::VAR_SELECTOR) + " = " + describe_value(selector) + ")";
  // The record looked up is the selector's own, which no element holds:
  // never the icon's variable record from the chain.
  for (const Span& s : element_records_) {
    if (selector_ - s.start < s.size)
      return what + ": looked up the variable record at " + s.what + " + " +
             std::to_string(selector_ - s.start) +
             ", an element's; it must look up the selector's own record of variable " +
             hex(gauge::VAR_SELECTOR) + ", " + "which no element holds";
  }
  // compare matched the address of the sound's name but not its text, so the text is checked here.
  for (const BoundaryCall& c : calls()) {
    if (c.is(Call::PLAY_SOUND) && c.text != CLICK_SOUND)
      return what + ": played \"" + c.text + "\", expected \"" + CLICK_SOUND + "\"";
  }
  return "";
}

}  // namespace panelhost

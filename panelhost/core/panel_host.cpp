/*
 * Carries a gauge module from loading through its lifecycle calls to unloading, and holds the
 * variables, failures and events that its services work on. Loading fills image_, makes this host
 * the served one and only then runs the module's own init; unloading goes the other way. The
 * lifecycle methods look their routine up in the gauge header and, like the mouse, value and entry
 * calls, run it through calls_, which throws on a fault. The free functions at the end inspect a
 * host's gauge through its public interface, checking pointers against the loaded image before
 * following them.
 */
#include "panel_host.h"

#include <atomic>
#include <utility>

#include "model/our_gauge.h"
#include "model/simulator.h"
#include "services.h"

namespace panelhost {
namespace {

uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

CallWatch::Action watch_action(const HostOptions& o) {
  return o.on_hang_action == HostOptions::HangAction::SUSPEND_THREAD
             ? CallWatch::Action::SUSPEND_THREAD
             : CallWatch::Action::EXIT_PROCESS;
}

}  // namespace

// calls_ is built from options_ and image_, so both must stay declared before it in the class. The
// handler captures this, which ties it to the host's address.
PanelHost::PanelHost(HostOptions options)
    : options_(std::move(options)),
      calls_(image_, options_.on_call, options_.timeout_ms, watch_action(options_),
             [this](const Fault& hang) {
               // The module stays as the stuck thread left it; the next host
               // may load another. A process about to end is left as it is:
               // the stuck thread may still be in a service.
               if (options_.on_hang_action == HostOptions::HangAction::SUSPEND_THREAD &&
                   served_host() == this)
                 serve(nullptr);
               if (options_.on_hang) options_.on_hang(hang);
             }) {
  size_t count = 0;
  const simulator::KeyEventRule* rules = simulator::key_events(&count);
  for (size_t i = 0; i < count; ++i) {
    const simulator::KeyEventRule& rule = rules[i];
    // The handler keeps a reference into the simulator's rule table, so that table must outlive
    // the host. A later on_event for the same id replaces the rule.
    on_event(rule.event_id,
             [this, &rule](uint32_t value) { set_var(rule.var, rule.next(var(rule.var), value)); });
  }
}

PanelHost::~PanelHost() {
  // An exception leaving a destructor would end the process, so whatever unload throws stops here.
  try {
    unload();
  } catch (...) {
  }
}

void PanelHost::send_event(uint32_t event_id, uint32_t value) {
  // Logged before the handler runs, so an event without a handler is still recorded, and one sent
  // from inside a handler comes after its cause.
  events_.push({event_id, value});
  auto handler = event_handlers_.find(event_id);
  if (handler != event_handlers_.end()) handler->second(value);
}

void PanelHost::set_failure(uint32_t key, bool active) {
  if (active) {
    failures_.insert(key);
  } else {
    failures_.erase(key);
  }
}

PANELS* PanelHost::service_table() { return host_service_table(); }

double PanelHost::var(uint32_t id) const {
  // find, unlike operator[], adds no entry for an unknown id, so reading never changes vars().
  auto it = vars_.find(id);
  return it == vars_.end() ? 0.0 : it->second;
}

ELEMENT_HEADER* PanelHost::root() const {
  const GAUGEHDR* g = gauge();
  return g && g->elements_list ? g->elements_list[0] : nullptr;
}

void PanelHost::load(const std::string& path) {
  if (loaded()) throw HostError("a module is already loaded");
  if (served_host()) throw HostError("another panel host has a module loaded");
  image_.load(path, calls_.watch(), options_.gauge);
  // Must come before module_init, which may already call services, and those find the host through
  // this pointer.
  serve(this);
  try {
    image_.patch_import("winmm.dll", "PlaySoundA", host_play_sound());
    if (options_.fill_import_table) image_.panels_entry()->table = service_table();
    if (GAUGESLINKAGE* l = linkage(); l->module_init)
      calls_.call_or_throw(Call::MODULE_INIT, (const void*)l->module_init, {});
  } catch (...) {
    // After a hang a thread is still inside the module's code, so the library can be forgotten but
    // not freed.
    if (hung()) {
      image_.abandon();
    } else {
      image_.unload(calls_.watch());
    }
    serve(nullptr);
    throw;
  }
}

void PanelHost::unload() {
  if (!loaded()) return;
  if (hung()) {
    // A thread is suspended inside the module: it stays loaded, for good.
    image_.abandon();
    return;
  }
  if (GAUGESLINKAGE* l = linkage(); l && l->module_deinit) {
    // A fault in the module's deinit must not keep the library from being freed.
    try {
      calls_.call_or_throw(Call::MODULE_DEINIT, (const void*)l->module_deinit, {});
    } catch (const HostError&) {
    }
  }
  image_.unload(calls_.watch());
  // Cleared only after the library is freed, since its detach code may still reach for a service.
  // The panel and bound_vars_ go too, as they point at records inside the module. Variables,
  // failures and the event log survive into the next load.
  serve(nullptr);
  panel_.clear();
  bound_vars_.clear();
}

ArgNamer PanelHost::arg_names(uint32_t rects) const {
  // The words are copied now, so the namer describes the host as it stood at this call; one made
  // before install won't know a mouse list registered later.
  const uint32_t root_word = word(root()), gauge_word = word(gauge());
  const uint32_t rects_word = word(mouse_rects()), size_word = word(mouse_size());
  return [=](const BoundaryCall& c, size_t i, uint32_t a) -> std::string {
    // Zero must be ruled out first: a missing root, mouse list or size also has the word 0 and
    // would otherwise give its name to every null argument.
    if (!a) return "";
    if (a == root_word && is_element_list_service(c.call)) return "root";
    if (a == gauge_word && is_mouse_list_service(c.call)) return "gauge";
    if (i == 0 && (a == rects_word || a == rects)) return "rects";
    if (i == 2 && a == size_word) return "size";
    return "";
  };
}

// The gauge header's routine for a lifecycle call.
const void* PanelHost::lifecycle_routine(Call which) const {
  const GAUGEHDR* g = gauge();
  if (!g) throw HostError("no module is loaded");
  return gauge_routine(*g, which);
}

void PanelHost::routine(Call which, std::vector<uint32_t> args) {
  calls_.call_or_throw(which, lifecycle_routine(which), std::move(args), {0, false, true});
}

void PanelHost::query() { routine(Call::GAUGE_QUERY, {}); }
void PanelHost::install() { install(module_handle()); }
void PanelHost::install(uint32_t value) { routine(Call::GAUGE_INSTALL, {value}); }
void PanelHost::initialize() { routine(Call::GAUGE_INITIALIZE, {}); }
void PanelHost::update() { routine(Call::GAUGE_UPDATE, {}); }
void PanelHost::generate(uint32_t phase) { routine(Call::GAUGE_GENERATE, {phase}); }
void PanelHost::draw() { routine(Call::GAUGE_DRAW, {}); }
void PanelHost::kill() { routine(Call::GAUGE_KILL, {}); }
void PanelHost::start() {
  query();
  install();
  initialize();
}
void PanelHost::frame() {
  update();
  generate(0);
  draw();
}

int32_t PanelHost::call_mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags) {
  // The routine receives the address of this by-value copy, which lives until the call returns;
  // anything it writes there never reaches the caller.
  PIXPOINT* at = &point;
  return int32_t(
      calls_.call_or_throw(Call::MOUSE_ROUTINE, (const void*)fn, {word(at), flags}).value);
}

double PanelHost::call_value_callback(MODULE_VAR_CB fn, MODULE_VAR* var) {
  return calls_
      .call_or_throw(Call::ICON_VALUE_CALLBACK, (const void*)fn, {word(var)},
                     {var->id, true, false})
      .double_value;
}

uint32_t PanelHost::call_entry(uint32_t reason, uint32_t reserved) {
  if (!loaded()) throw HostError("no module is loaded");
  const void* fn = image_.entry_routine();
  if (!fn) throw HostError(path() + ": the module has no entry routine");
  return calls_.call_or_throw(Call::LIBRARY_ENTRY, fn, {module_handle(), reason, reserved}).value;
}

std::vector<std::string> gauge_names(const std::string& module, HostOptions options) {
  // A name left in the options would make load throw when this module has no such gauge; empty
  // picks the first.
  options.gauge.clear();
  PanelHost host(std::move(options));
  host.load(module);
  std::vector<std::string> names;
  // The names are copied out because unload forgets the module's records. If load throws instead,
  // the host's destructor cleans up.
  for (const GaugeEntry& g : host.gauges()) names.push_back(g.name);
  host.unload();
  return names;
}

std::vector<ELEMENT_HEADER*> static_chain(const PanelHost& host) {
  // root() reads the first slot of elements_list unchecked, so that slot has to be shown to lie in
  // the image first.
  if (!host.gauge() || !host.contains(host.gauge()->elements_list, sizeof(void*))) return {};
  return walk_chain(host.root(), host.image()).elements;
}

bool hosts_this_gauge(const PanelHost& host) {
  if (!host.loaded() || !host.gauge() || !host.contains(host.gauge(), sizeof(GAUGEHDR)))
    return false;
  std::optional<std::string> name = host.text_at(host.gauge()->gauge_name);
  std::vector<ELEMENT_HEADER*> chain = static_chain(host);
  return name && gauge::is_this_gauge(*name, chain.data(), chain.size());
}

ELEMENT_ICON* first_static_icon(const PanelHost& host) {
  for (ELEMENT_HEADER* e : static_chain(host)) {
    // An icon record that runs past the image's end is passed over, and the search goes on to the
    // next element.
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON)))
      return reinterpret_cast<ELEMENT_ICON*>(e);
  }
  return nullptr;
}

const ElementState* first_icon(const PanelHost& host) {
  for (const ElementState& s : host.elements()) {
    // The result points into the host's own element list, so it must not be kept across an unload,
    // which clears the panel.
    if (s.element->element_type == ELEMENT_TYPE_ICON) return &s;
  }
  return nullptr;
}

}  // namespace panelhost

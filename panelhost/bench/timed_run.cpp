/*
 * Times a gauge module's routines, and the same service calls made without it, against services
 * that do next to nothing. A caller fills in a Run and hands it to timed(), which puts run() under
 * the guard; run() picks the work by `what` and writes the ticks back into the same Run. The no-op
 * table, the recorded lookups and the pass-through gauge's data are shared by the whole file, so
 * there is one recording and one pass-through set-up at a time.
 */
#include "timed_run.h"

#include <windows.h>

#include <string>

#include "core/guard.h"
#include "core/module_image.h"
#include "core/services.h"
#include "model/our_gauge.h"
#include "support/encoding.h"
#include "support/host_error.h"

namespace panelhost {
namespace {

// ---------------------------------------------------------------------------
// No-op services: the cheapest host there can be. Install gives the root
// the one thing the gauge reads back, a final image with a size.

IMAGE g_image = {0, {gauge::WIDTH, gauge::HEIGHT}, nullptr, 0};
// Not cleared between recordings: only the first g_looked_count slots belong to the last one.
MODULE_VAR* g_looked_up[Run::MAX_VARS] = {};
int g_lookups_recorded = -1;  // >= 0 while lookup_var records its records
uint32_t g_looked_count = 0;  // how many the last recording kept

struct Noop {
  static uint32_t PANEL_CALL element_list_query(ELEMENT_HEADER*) { return 0; }
  static uint32_t PANEL_CALL element_list_install(ELEMENT_HEADER* root, uint32_t) {
    // The cast holds only for a static image, so the type is tested first and a root of another
    // type is left as it is.
    if (root->element_type == ELEMENT_TYPE_STATIC_IMAGE)
      reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root)->image_data.final = &g_image;
    return 0;
  }
  static uint32_t PANEL_CALL element_list_initialize(ELEMENT_HEADER*) { return 0; }
  static uint32_t PANEL_CALL element_list_update(ELEMENT_HEADER*) { return 0; }
  static uint32_t PANEL_CALL element_list_generate(ELEMENT_HEADER*, uint32_t) { return 0; }
  static uint32_t PANEL_CALL element_list_plot(ELEMENT_HEADER*) { return 0; }
  static uint32_t PANEL_CALL element_list_kill(ELEMENT_HEADER*) { return 0; }
  static uint32_t PANEL_CALL mouse_list_install(MOUSERECT*, GAUGEHDR*, PIXPOINT*) { return 0; }
  static uint32_t PANEL_CALL mouse_list_register(MOUSERECT*, GAUGEHDR*) { return 0; }
  static uint32_t PANEL_CALL mouse_list_unregister(MOUSERECT*, GAUGEHDR*) { return 0; }
  static uint32_t PANEL_CALL trigger_key_event(uint32_t, uint32_t) { return 0; }
  static uint32_t PANEL_CALL initialize_var(MODULE_VAR*) { return 0; }
  static uint32_t PANEL_CALL lookup_var(MODULE_VAR* var) {
    // While recording is off the index is -1 and nothing is kept. While it is on, slots 0 to 7
    // fill in call order; at 8 the index stops, and later records are dropped though the call
    // still returns 0.
    if (g_lookups_recorded >= 0 && g_lookups_recorded < int(Run::MAX_VARS))
      g_looked_up[g_lookups_recorded++] = var;
    return 0;
  }
  // Ends the guarded call without a fault code, which is how timed() tells a service position that
  // is not served from a crash.
  static void trap(int) { guard_abort(); }
};

ServiceTable g_noop = service_table<Noop, Noop::trap>();

int64_t now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// ---------------------------------------------------------------------------
// A module loaded straight through the system, with the no-op table: the
// load that is timed (LOAD_MODULE), which is the system's work alone.

struct RawModule {
  HMODULE handle = nullptr;
  IMPORT_ENTRY* entry = nullptr;
  GAUGEHDR* gauge = nullptr;
};

// When the system cannot load the file, all fields stay null, so callers test `handle` before the
// rest. `gauge_index` is used as it comes and must lie within the module's list.
RawModule raw_load(const std::string& path, uint32_t gauge_index) {
  RawModule m;
  m.handle = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m.handle) return m;
  auto* linkage = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(m.handle, "Linkage"));
  auto* imports = reinterpret_cast<IMPORT_TABLE*>(GetProcAddress(m.handle, "ImportTable"));
  // The module has run on the real host first (survey), so its records are
  // known to be sound.
  m.entry = find_panels_entry(imports, [](const IMPORT_ENTRY*) { return true; });
  // Must be set before any routine of the gauge runs, since its service calls go through this
  // table.
  m.entry->table = &g_noop.panels;
  m.gauge = linkage->gauge_table[gauge_index];
  return m;
}

// The service table read afresh for each call, as the contract has the
// gauge do.
inline PANELS* table(IMPORT_ENTRY* e) { return *static_cast<PANELS* volatile*>(&e->table); }

// Returns 0 with `ticks` filled in, or 1 when a library does not load, which timed() turns into a
// HostError. The ticks are the total of all `count` rounds, not of one: 50000 ticks for 1000
// frames are 50 a frame.
uint32_t PANEL_CALL run(Run* r) {
  const GAUGEHDR* g = r->gauge;
  IMPORT_ENTRY* e = r->entry;
  ELEMENT_HEADER* root = r->root;
  uint32_t n = r->count;
  int64_t t0 = now();
  switch (r->what) {
    case Run::MODULE_START:
      g->query_routine();
      g->install_routine(r->count);
      g->initialize_routine();
      break;
    case Run::MODULE_KILL:
      g->kill_routine();
      break;
    case Run::MODULE_UPDATE:
      for (uint32_t i = 0; i < n; ++i) g->update_routine();
      break;
    case Run::MODULE_GENERATE:
      for (uint32_t i = 0; i < n; ++i) g->generate_routine(0);
      break;
    case Run::MODULE_DRAW:
      for (uint32_t i = 0; i < n; ++i) g->draw_routine();
      break;
    case Run::MODULE_FRAME:
      for (uint32_t i = 0; i < n; ++i) {
        g->update_routine();
        g->generate_routine(0);
        g->draw_routine();
      }
      break;
    case Run::DIRECT_UPDATE:
      for (uint32_t i = 0; i < n; ++i) {
        // The lookups come before the list update, in the order of `vars`, just as pass_update
        // makes them, so the two figures differ by the calling structure and not by the work.
        for (uint32_t v = 0; v < r->var_count; ++v) table(e)->lookup_var(r->vars[v]);
        table(e)->element_list_update(root);
      }
      break;
    case Run::DIRECT_GENERATE:
      for (uint32_t i = 0; i < n; ++i) table(e)->element_list_generate(root, 0);
      break;
    case Run::DIRECT_DRAW:
      for (uint32_t i = 0; i < n; ++i) table(e)->element_list_plot(root);
      break;
    case Run::DIRECT_FRAME:
      for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t v = 0; v < r->var_count; ++v) table(e)->lookup_var(r->vars[v]);
        table(e)->element_list_update(root);
        table(e)->element_list_generate(root, 0);
        table(e)->element_list_plot(root);
      }
      break;
    case Run::LOAD_MODULE: {
      RawModule m = raw_load(r->path, r->gauge_index);
      if (!m.handle) return 1;
      m.gauge->query_routine();
      m.gauge->install_routine(uint32_t(uintptr_t(m.handle)));
      m.gauge->initialize_routine();
      m.gauge->update_routine();
      m.gauge->generate_routine(0);
      m.gauge->draw_routine();
      // The clock stops before kill and unload, so the figure ends with the first draw. Freeing
      // the library then gives up the reference this run took.
      r->ticks = now() - t0;
      m.gauge->kill_routine();
      FreeLibrary(m.handle);
      return 0;
    }
    case Run::LOAD_MINIMAL: {
      // Takes the path already widened, so no string conversion falls inside the timed stretch.
      HMODULE h = LoadLibraryExW(r->wide_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (!h) return 1;
      r->ticks = now() - t0;
      FreeLibrary(h);
      return 0;
    }
  }
  r->ticks = now() - t0;
  return 0;
}

// A gauge whose routines do nothing but make the same service calls: what
// the calling structure alone costs, three routine calls a frame on top of
// the service calls.
struct PassThrough {
  IMPORT_ENTRY* entry = nullptr;
  ELEMENT_HEADER* root = nullptr;
  MODULE_VAR* vars[Run::MAX_VARS] = {};
  uint32_t var_count = 0;
} g_pass;

// Reads its arguments from g_pass, because a gauge's update routine is called with none;
// pass_through_gauge must have filled it first.
void PANEL_CALL pass_update() {
  for (uint32_t v = 0; v < g_pass.var_count; ++v) table(g_pass.entry)->lookup_var(g_pass.vars[v]);
  table(g_pass.entry)->element_list_update(g_pass.root);
}
void PANEL_CALL pass_generate(uint32_t phase) {
  table(g_pass.entry)->element_list_generate(g_pass.root, phase);
}
void PANEL_CALL pass_draw() { table(g_pass.entry)->element_list_plot(g_pass.root); }

// Only the three frame routines are set. The others stay null, so this gauge suits the
// MODULE_UPDATE, GENERATE, DRAW and FRAME runs but not MODULE_START or MODULE_KILL.
GAUGEHDR make_pass_gauge() {
  GAUGEHDR g{};
  g.update_routine = pass_update;
  g.generate_routine = pass_generate;
  g.draw_routine = pass_draw;
  return g;
}
const GAUGEHDR g_pass_gauge = make_pass_gauge();

}  // namespace

// The counter's frequency is fixed while the system runs, so it is asked for once. At 10,000,000
// ticks a second a tick is 100 ns, and 25 ticks give 2500.
double ticks_to_ns(int64_t ticks) {
  static const double ns_per_tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e9 / double(f.QuadPart);
  }();
  return double(ticks) * ns_per_tick;
}

// The guard passes arguments as 32-bit words, so the Run's address travels as one; this relies on
// a 32-bit process. Completion is tested first, as the stack balance and the returned value mean
// something only for a call that came back.
void timed(Run& r) {
  uint32_t arg = uint32_t(uintptr_t(&r));
  GuardResult g = guard_call(reinterpret_cast<const void*>(&run), &arg, 1);
  if (!g.completed)
    throw HostError(g.fault_code
                        ? "the module crashed during the bench: " + describe_fault(g.fault_code)
                        : "the module called a service position the host does not serve");
  if (!g.balanced) throw HostError("the module left the stack unbalanced: " + g.imbalance);
  // Only the two load runs return nonzero, and the message reads `path`, so LOAD_MINIMAL needs it
  // set beside `wide_path`.
  if (g.value) throw HostError(std::string("cannot load ") + r.path);
}

PANELS* noop_services() { return &g_noop.panels; }

// Turning it on starts again from slot 0, even in mid-recording. Turning it off publishes the
// count; turning it off twice leaves that count alone.
void record_lookups(bool on) {
  if (on) g_lookups_recorded = 0;
  if (!on && g_lookups_recorded >= 0) {
    g_looked_count = uint32_t(g_lookups_recorded);
    g_lookups_recorded = -1;
  }
}
// Bounded by the array and not by the last count, so callers stop at looked_up_count() to avoid
// records of an earlier recording.
MODULE_VAR* looked_up(uint32_t n) { return n < Run::MAX_VARS ? g_looked_up[n] : nullptr; }
uint32_t looked_up_count() { return g_looked_count; }

// Each call returns the same gauge and replaces what it works on, so a pointer from an earlier
// call now runs with the new entry, root and records. Records beyond Run::MAX_VARS are left out.
const GAUGEHDR* pass_through_gauge(IMPORT_ENTRY* entry, ELEMENT_HEADER* root,
                                   MODULE_VAR* const* vars, uint32_t count) {
  g_pass = {entry, root, {}, count < Run::MAX_VARS ? count : Run::MAX_VARS};
  for (uint32_t v = 0; v < g_pass.var_count; ++v) g_pass.vars[v] = vars[v];
  return &g_pass_gauge;
}

}  // namespace panelhost

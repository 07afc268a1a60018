// Timed runs of a module with no-op services: the cheapest host there can
// be, so that what is timed is the module's own work. Each run is guarded:
// a fault in the module ends the run, and timed() throws HostError naming it.
#pragma once

#include <cstdint>

#include "host/panel.h"

namespace panelhost {

// What one timing run does.
struct Run {
  enum What {
    MODULE_START,  // query, install (with `count`) and initialize
    MODULE_KILL,
    MODULE_UPDATE,  // `count` times
    MODULE_GENERATE,
    MODULE_DRAW,
    MODULE_FRAME,   // update, generate and draw
    DIRECT_UPDATE,  // the same service calls, made straight from the host
    DIRECT_GENERATE,
    DIRECT_DRAW,
    DIRECT_FRAME,
    LOAD_MODULE,   // `path` loaded through the system, to its first frame
    LOAD_MINIMAL,  // `path` loaded through the system
  } what;
  uint32_t count = 0;
  const GAUGEHDR* gauge = nullptr;
  IMPORT_ENTRY* entry = nullptr;
  ELEMENT_HEADER* root = nullptr;
  static constexpr uint32_t MAX_VARS = 8;
  MODULE_VAR* vars[MAX_VARS] = {};  // the records update looks up, in order
  uint32_t var_count = 0;
  const char* path = nullptr;
  const wchar_t* wide_path = nullptr;  // the same, for the system
  uint32_t gauge_index = 0;            // LOAD_MODULE: the gauge of Linkage's list it runs
  int64_t ticks = 0;                   // what it took
};

// Runs `r` guarded, filling in its ticks.
void timed(Run& r);
double ticks_to_ns(int64_t ticks);

// The no-op service table.
PANELS* noop_services();
// While on, the no-op lookup_var keeps the records it is handed, the first
// Run::MAX_VARS of them.
void record_lookups(bool on);
MODULE_VAR* looked_up(uint32_t n);
uint32_t looked_up_count();

// A gauge whose routines do nothing but make the calls the gauge's make to
// `entry`'s table, for the elements from `root` and the `count` records
// `vars` its update looks up: what the calling structure alone costs.
const GAUGEHDR* pass_through_gauge(IMPORT_ENTRY* entry, ELEMENT_HEADER* root,
                                   MODULE_VAR* const* vars, uint32_t count);

}  // namespace panelhost

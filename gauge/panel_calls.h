// How the gauge's routines reach the panel services: through ImportTable,
// whose first entry the host fills in with its service table after load.
// The two records the host looks up by name once it has loaded the library
// are declared here; module/linkage.cpp defines and exports them.
#pragma once

#include "../host/panel.h"

extern "C" {
extern GAUGESLINKAGE Linkage;
extern IMPORT_TABLE ImportTable;
}

// The host's service table, read afresh at every call: the host writes it
// into ImportTable after load. Null until then, in which case no routine may
// call into the host.
inline PANELS* panels() { return *static_cast<PANELS* volatile*>(&ImportTable.panels.table); }

// Calls one host service through a table read afresh. Returns false, having
// called nothing, while the host has not handed over its table.
template <typename Service, typename... Args>
inline bool call_host(Service PANELS::*service, Args... args) {
  PANELS* host = panels();
  if (!host) return false;
  (host->*service)(args...);
  return true;
}

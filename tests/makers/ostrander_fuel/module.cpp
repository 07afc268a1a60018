// The library's records: its linkage lists both gauges, then the null that
// ends the list.
#include "ostrander.h"

namespace {

// The host's linkage record with room for two gauges and the list's end.
struct OSTRANDER_LINKAGE {
  uint32_t module_id;
  MODULE_ENTRY module_init;
  MODULE_ENTRY module_deinit;
  uint32_t reserved[3];
  GAUGEHDR* gauge_table[3];
};
static_assert(offsetof(OSTRANDER_LINKAGE, gauge_table) == offsetof(GAUGESLINKAGE, gauge_table));

void PANEL_CALL ostrander_init() {}
void PANEL_CALL ostrander_deinit() {}

}  // namespace

extern "C" {

PANEL_CONSTINIT OSTRANDER_LINKAGE Linkage = {
    .module_id = 0x13,
    .module_init = ostrander_init,
    .module_deinit = ostrander_deinit,
    .reserved = {0, 0, 0},
#ifdef OSTRANDER_PUMP_FIRST  // a variant: the pump's gauge listed first
    .gauge_table = {&ostrander_pump_header, &ostrander_selector_header, nullptr},
#else
    .gauge_table = {&ostrander_selector_header, &ostrander_pump_header, nullptr},
#endif
};

PANEL_CONSTINIT IMPORT_TABLE ImportTable = {
    .panels = {.id = IMPORT_ID_PANELS, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

int PANEL_CALL library_entry(void*, uint32_t, void*) { return 1; }
}

PANELS* ostrander_services() { return *static_cast<PANELS* volatile*>(&ImportTable.panels.table); }

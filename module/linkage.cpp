// The module's exported records. The host resolves `Linkage` to find the
// gauge and `ImportTable` to hand over its panel services.
#include "../gauge/gauge.h"
#include "../gauge/panel_calls.h"

namespace {

// The host calls these around the module's life; the gauge needs neither.
void PANEL_CALL module_init() {}
void PANEL_CALL module_deinit() {}

}  // namespace

extern "C" {

PANEL_CONSTINIT GAUGESLINKAGE Linkage = {
    .module_id = 0x13,
    .module_init = module_init,
    .module_deinit = module_deinit,
    .reserved = {0, 0, 0},
    .gauge_table = {&gauge_header, nullptr},
};

// Entry 1 is filled by the host with its service table; entry 2 ends the list.
PANEL_CONSTINIT IMPORT_TABLE ImportTable = {
    .panels = {.id = IMPORT_ID_PANELS, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};
}

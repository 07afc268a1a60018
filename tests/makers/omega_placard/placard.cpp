// Ωmega's placard: one small picture and nothing else. No variable, no
// event, nothing to click: the gauge hands the host its one element and no
// mouse list, and each routine only passes the element on.
#include "../../../host/panel.h"

extern "C" {
// Declared ahead of its definition at the end of the file because services() reads it. Both stand
// in extern "C" blocks, so the declaration and the definition name the same unmangled symbol.
extern IMPORT_TABLE ImportTable;
}
// The header and the element refer to each other: the element stores this address, and the
// header's list leads back to the element. Declaring it here breaks that circle.
extern GAUGEHDR placard_header;

namespace {

constexpr uint32_t BMP_PLACARD = 0x7;

// The table pointer starts null and no code here assigns it, so the volatile read makes the
// compiler load it afresh on each call instead of assuming null. A null result is possible, and
// every caller tests for it.
PANELS* services() { return *static_cast<PANELS* volatile*>(&ImportTable.panels.table); }

PANEL_CONSTINIT ELEMENT_STATIC_IMAGE placard = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = BMP_PLACARD,
               .position = {0, 0},
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &placard_header,
               .previous_element = nullptr,
               .next_element = nullptr,
               .failure = nullptr,
               .image_flags = 0,
               .aux_id = 0,
               .reserved = 0},
    .image_data = {},
};

// Null ends the list. The routines below pass elements[0] directly, so the placard must stay
// first.
PANEL_CONSTINIT ELEMENT_HEADER* elements[] = {&placard.header, nullptr};

void PANEL_CALL query() {
  if (PANELS* host = services()) host->element_list_query(elements[0]);
}
void PANEL_CALL install(uint32_t value) {
  if (PANELS* host = services()) host->element_list_install(elements[0], value);
}
void PANEL_CALL initialize() {
  if (PANELS* host = services()) host->element_list_initialize(elements[0]);
}
void PANEL_CALL update() {
  if (PANELS* host = services()) host->element_list_update(elements[0]);
}
void PANEL_CALL generate(uint32_t phase) {
  if (PANELS* host = services()) host->element_list_generate(elements[0], phase);
}
void PANEL_CALL draw() {
  if (PANELS* host = services()) host->element_list_plot(elements[0]);
}
void PANEL_CALL kill() {
  if (PANELS* host = services()) host->element_list_kill(elements[0]);
}

void PANEL_CALL no_work() {}

}  // namespace

// The routines are found through this record, and elements_list must name the same array that they
// index.
PANEL_CONSTINIT GAUGEHDR placard_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "Omega_Placard",
    .elements_list = elements,
    .query_routine = query,
    .install_routine = install,
    .initialize_routine = initialize,
    .update_routine = update,
    .generate_routine = generate,
    .draw_routine = draw,
    .kill_routine = kill,
    .next_word = 0,
    .default_size_mm = 12,
    .host_words = {},
};

extern "C" {

PANEL_CONSTINIT GAUGESLINKAGE Linkage = {
    .module_id = 0x13,
    .module_init = no_work,
    .module_deinit = no_work,
    .reserved = {0, 0, 0},
    .gauge_table = {&placard_header, nullptr},
};

// Until the table is filled in, services() returns null and each routine returns without doing
// anything.
PANEL_CONSTINIT IMPORT_TABLE ImportTable = {
    .panels = {.id = IMPORT_ID_PANELS, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

int PANEL_CALL library_entry(void*, uint32_t, void*) { return 1; }
}

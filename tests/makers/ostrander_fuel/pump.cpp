// The fuel pump's annunciator: a small plate whose amber PUMP lamp is lit
// while the electric pump runs. Nothing on it can be clicked, so it hands
// the host no mouse list.
#include "ostrander.h"

namespace {

// This variable belongs to the gauge's code and not to an element, so the element calls do not
// cover it: pump_initialize and pump_update pass it to the host themselves.
PANEL_CONSTINIT MODULE_VAR pump_on = {
    .id = OST_VAR_PUMP_ON, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};

// The plate's list needs the lamp's address before the lamp is defined, and the lamp is defined
// after the plate.
extern ELEMENT_STATIC_IMAGE pump_lamp;
// Hangs the lamp beneath the plate, so a walk that starts at the root reaches both; null ends the
// list.
PANEL_CONSTINIT ELEMENT_HEADER* pump_plate_next[] = {&pump_lamp.header, nullptr};

PANEL_CONSTINIT ELEMENT_STATIC_IMAGE pump_plate = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = OST_BMP_PUMP_PLATE,
               .position = {0, 0},
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &ostrander_pump_header,
               .previous_element = nullptr,
               .next_element = pump_plate_next,
               .failure = nullptr,
               .image_flags = 0,
               .aux_id = 0,
               .reserved = 0},
    .image_data = {},
};

// Starts with IMAGE_HIDDEN set, so the lamp is dark until pump_update has read a running pump.
PANEL_CONSTINIT ELEMENT_STATIC_IMAGE pump_lamp = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = OST_BMP_PUMP_LAMP,
#ifdef OSTRANDER_LAMP_MOVED  // a variant: the lamp one pixel to the right
               .position = {5, 4},
#else
               .position = {4, 4},
#endif
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &ostrander_pump_header,
               .previous_element = nullptr,
               .next_element = nullptr,
               .failure = nullptr,
               .image_flags = IMAGE_USE_BRIGHT | IMAGE_HIDDEN,
               .aux_id = 0,
               .reserved = 0},
    .image_data = {},
};

// Only the plate is listed. The lamp is reached through the plate's next_element, and naming it
// here too would put it in the tree twice.
PANEL_CONSTINIT ELEMENT_HEADER* pump_elements[] = {&pump_plate.header, nullptr};

// Goes through the gauge header, so the routines below start from whichever element stands first
// in elements_list, here the plate.
ELEMENT_HEADER* root() { return ostrander_pump_header.elements_list[0]; }

void PANEL_CALL pump_query() {
  if (PANELS* host = ostrander_services()) host->element_list_query(root());
}
void PANEL_CALL pump_install(uint32_t value) {
  if (PANELS* host = ostrander_services()) host->element_list_install(root(), value);
}
void PANEL_CALL pump_initialize() {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->element_list_initialize(root());
  host->initialize_var(&pump_on);
}
// Runs in a fixed order: read the pump, set the lamp's flag, then update the elements. With the
// update first, the elements would be handled with the flag from the previous pass.
void PANEL_CALL pump_update() {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->lookup_var(&pump_on);
  // Any value other than zero lights the lamp, so 1.0 and 0.5 both count as running. Only the
  // hidden bit changes, and IMAGE_USE_BRIGHT keeps its setting.
  if (pump_on.var_value != 0.0)
    pump_lamp.header.image_flags &= ~IMAGE_HIDDEN;
  else
    pump_lamp.header.image_flags |= IMAGE_HIDDEN;
  host->element_list_update(root());
}
void PANEL_CALL pump_generate(uint32_t phase) {
  if (PANELS* host = ostrander_services()) host->element_list_generate(root(), phase);
}
void PANEL_CALL pump_draw() {
  PANELS* host = ostrander_services();
  if (!host) return;
#ifdef OSTRANDER_PUMP_UNSERVED_CALL  // a variant that breaks a rule: a position no host serves
  host->position_30();
#endif
  host->element_list_plot(root());
}
// No mouse list was installed, so the element list is all there is to release.
void PANEL_CALL pump_kill() {
  if (PANELS* host = ostrander_services()) host->element_list_kill(root());
}

}  // namespace

PANEL_CONSTINIT GAUGEHDR ostrander_pump_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "Ostrander_Fuel_Pump",
    .elements_list = pump_elements,
    .query_routine = pump_query,
    .install_routine = pump_install,
    .initialize_routine = pump_initialize,
    .update_routine = pump_update,
    .generate_routine = pump_generate,
    .draw_routine = pump_draw,
    .kill_routine = pump_kill,
    .next_word = 0,
    .default_size_mm = 20,
    .host_words = {},
};

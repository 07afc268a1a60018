// The gauge header and its seven lifecycle routines. Each routine hands the
// root element or the mouse list to the matching host service and returns.
//
// The host is meant to write its service table into ImportTable before it
// calls any routine. A host that does not would otherwise take the module
// down with it, so each routine stops, doing nothing, while the table is
// missing (call_host returns false).
#include "gauge.h"
#include "lamp.h"
#include "panel_calls.h"

PANEL_CONSTINIT ELEMENT_HEADER* gauge_element_list[2] = {&background_image.header, nullptr};

PANEL_CONSTINIT GAUGEHDR gauge_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "Mirvo_Pellastro_NAV_GPS",
    .elements_list = gauge_element_list,
    .query_routine = gauge_query,
    .install_routine = gauge_install,
    .initialize_routine = gauge_initialize,
    .update_routine = gauge_update,
    .generate_routine = gauge_generate,
    .draw_routine = gauge_draw,
    .kill_routine = gauge_kill,
    .next_word = 0,
    .default_size_mm = 83,
    .host_words = {},
};

static ELEMENT_HEADER* root() { return gauge_header.elements_list[0]; }

void PANEL_CALL gauge_query() { call_host(&PANELS::element_list_query, root()); }

// The mouse list is sized by the background's image, which exists only once
// element_list_install has built it.
void PANEL_CALL gauge_install(uint32_t value) {
  if (!call_host(&PANELS::element_list_install, root(), value)) return;
  PIXPOINT* size = &background_image.image_data.final->dim;
  if (!call_host(&PANELS::mouse_list_install, gauge_mouse_rects, &gauge_header, size)) return;
  call_host(&PANELS::mouse_list_register, gauge_mouse_rects, &gauge_header);
}

void PANEL_CALL gauge_initialize() {
  if (!call_host(&PANELS::element_list_initialize, root())) return;
  lamp_initialize();
}

// The lamp's hidden bit is set for the current values before the host
// refreshes the chain, so the refresh sees it.
void PANEL_CALL gauge_update() {
  if (!lamp_update()) return;
  call_host(&PANELS::element_list_update, root());
}

void PANEL_CALL gauge_generate(uint32_t phase) {
  call_host(&PANELS::element_list_generate, root(), phase);
}

void PANEL_CALL gauge_draw() { call_host(&PANELS::element_list_plot, root()); }

// The mirror of install: the regions are withdrawn before the elements go.
void PANEL_CALL gauge_kill() {
  if (!call_host(&PANELS::mouse_list_unregister, gauge_mouse_rects, &gauge_header)) return;
  call_host(&PANELS::element_list_kill, root());
}

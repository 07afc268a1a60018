// Kestrel Instruments' elevator trim indicator: a tall, narrow strip with a
// pointer that moves along a scale in five steps (nose down to nose up), a
// green take-off mark lit while the trim is set for take-off, the autopilot
// trim annunciator (off, armed, engaged: an icon of three) and a glass cover
// over it all. The host sends the trim events itself on clicks at the
// strip's top and bottom; a click on the annunciator runs a routine that
// arms or disengages the autopilot's trim.
#include "../../../host/panel.h"

namespace {

enum : uint32_t {
  BMP_STRIP = 0x10,
  BMP_POINTER = 0x20,  // five: 0x20 to 0x24, nose down to nose up
  BMP_TAKEOFF = 0x30,
  BMP_AP_OFF = 0x40,  // three: 0x40 off, 0x41 armed, 0x42 engaged
  BMP_COVER = 0x50,
};
enum : uint32_t {
  VAR_TRIM = 0x2E0,     // -1 (nose down) to 1 (nose up)
  VAR_AP_TRIM = 0x3A1,  // 0 off, 1 armed, 2 engaged
  EVENT_TRIM_DOWN = 0x10105,
  EVENT_TRIM_UP = 0x10106,
  EVENT_AP_TRIM_SET = 0x10120,
};

}  // namespace

extern "C" {
extern IMPORT_TABLE ImportTable;
}
extern GAUGEHDR kestrel_header;

namespace {

PANELS* services() { return *static_cast<PANELS* volatile*>(&ImportTable.panels.table); }

PANEL_CONSTINIT MODULE_VAR trim = {
    .id = VAR_TRIM, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};
PANEL_CONSTINIT MODULE_VAR ap_trim = {
    .id = VAR_AP_TRIM, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};

constexpr ELEMENT_HEADER header(uint32_t type, uint32_t bitmap, PIXPOINT at, ELEMENT_HEADER** next,
                                const FAILURE_RECORD* failure, uint32_t flags) {
  return {.element_type = type,
          .resource_id = bitmap,
          .position = at,
          .previous_position = {0, 0},
          .ofs = {0, 0},
          .gauge_header = &kestrel_header,
          .previous_element = nullptr,
          .next_element = next,
          .failure = failure,
          .image_flags = flags,
          .aux_id = 0,
          .reserved = 0};
}

// The pointer's step: trim -1 to 1 in quarters of its travel.
double PANEL_CALL pointer_step(MODULE_VAR* var) {
  double v = var->var_value;
  if (!(v > -0.6)) return 0.0;
  if (v < -0.2) return 1.0;
  if (v <= 0.2) return 2.0;
  if (v < 0.6) return 3.0;
  return 4.0;
}

double PANEL_CALL ap_state(MODULE_VAR* var) {
  double v = var->var_value;
  return v == 1.0 ? 1.0 : v == 2.0 ? 2.0 : 0.0;
}

extern ELEMENT_ICON pointer;
extern ELEMENT_STATIC_IMAGE takeoff;
extern ELEMENT_ICON ap;
extern ELEMENT_STATIC_IMAGE cover;
PANEL_CONSTINIT ELEMENT_HEADER* strip_next[] = {&pointer.header, nullptr};
PANEL_CONSTINIT ELEMENT_HEADER* pointer_next[] = {&takeoff.header, &ap.header, nullptr};
PANEL_CONSTINIT ELEMENT_HEADER* ap_next[] = {&cover.header, nullptr};

// The autopilot's annunciator is dark while its electrics or its own
// autopilot system have failed.
PANEL_CONSTINIT const FAILURE_RECORD ap_failures[] = {
    {.key = FAIL_SYSTEM_ELECTRICAL_PANELS, .action = FAIL_ACTION_NO_DRAW, .reserved = 0},
    {.key = 7, .action = FAIL_ACTION_NO_DRAW, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

PANEL_CONSTINIT ELEMENT_STATIC_IMAGE strip = {
    .header = header(ELEMENT_TYPE_STATIC_IMAGE, BMP_STRIP, {0, 0}, strip_next, nullptr,
                     IMAGE_USE_TRANSPARENCY),
    .image_data = {},
};
PANEL_CONSTINIT ELEMENT_ICON pointer = {
    .header = header(ELEMENT_TYPE_ICON, BMP_POINTER, {8, 20}, pointer_next, nullptr,
                     IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE),
    .source_var =
        {.id = VAR_TRIM, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0},
    .source_fn = pointer_step,
    .switch_type = ICON_SWITCH_TYPE_SET_CUR_ICON,
    .scale = 0.0,
    .offset = 0.0,
    .picture_count = 5,
    .host_words = {},
};
PANEL_CONSTINIT ELEMENT_STATIC_IMAGE takeoff = {
    .header = header(ELEMENT_TYPE_STATIC_IMAGE, BMP_TAKEOFF, {36, 68}, nullptr, nullptr,
                     IMAGE_USE_TRANSPARENCY | IMAGE_USE_BRIGHT | IMAGE_HIDDEN),
    .image_data = {},
};
PANEL_CONSTINIT ELEMENT_ICON ap = {
    .header = header(ELEMENT_TYPE_ICON, BMP_AP_OFF, {6, 132}, ap_next, ap_failures,
                     IMAGE_USE_TRANSPARENCY | IMAGE_USE_BRIGHT),
    .source_var =
        {.id = VAR_AP_TRIM, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0},
    .source_fn = ap_state,
    .switch_type = ICON_SWITCH_TYPE_SET_CUR_ICON,
    .scale = 0.0,
    .offset = 0.0,
    .picture_count = 3,
    .host_words = {},
};
PANEL_CONSTINIT ELEMENT_STATIC_IMAGE cover = {
    .header = header(ELEMENT_TYPE_STATIC_IMAGE, BMP_COVER, {2, 2}, nullptr, nullptr,
                     IMAGE_USE_TRANSPARENCY),
    .image_data = {},
};

PANEL_CONSTINIT ELEMENT_HEADER* elements[] = {&strip.header, nullptr};

// Off arms the autopilot's trim; armed or engaged turns it off.
int32_t PANEL_CALL ap_click(PIXPOINT*, uint32_t) {
  PANELS* host = services();
  if (!host) return 0;
  host->lookup_var(&ap_trim);
  host->trigger_key_event(EVENT_AP_TRIM_SET, ap_state(&ap_trim) == 0.0 ? 1u : 0u);
  return 0;
}

constexpr MOUSERECT rect(uint32_t type, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                         uint32_t event, MOUSE_FUNCTION fn) {
  return {.rect_type = type,
          .x = x,
          .y = y,
          .width = w,
          .height = h,
          .cursor = flags ? 2 : CURSOR_NONE,
          .help_id = 0,
          .mouse_flags = flags,
          .event_id = event,
          .mouse_function = fn,
          .api_data = nullptr};
}

PANEL_CONSTINIT MOUSERECT rects[] = {
    rect(MOUSE_RECT_PARENT, 0, 0, 0, 0, 0, 0, nullptr),
    rect(MOUSE_RECT_CHILD, 0, 0, 48, 20, MOUSE_LEFTSINGLE, EVENT_TRIM_UP, nullptr),
    rect(MOUSE_RECT_CHILD, 0, 108, 48, 20, MOUSE_LEFTSINGLE, EVENT_TRIM_DOWN, nullptr),
    rect(MOUSE_RECT_CHILD, 6, 132, 36, 24, MOUSE_LEFTSINGLE, 0, ap_click),
    rect(MOUSE_RECT_END_PARENT, 0, 0, 0, 0, 0, 0, nullptr),
    rect(MOUSE_RECT_EOL, 0, 0, 0, 0, 0, 0, nullptr),
};

ELEMENT_HEADER* root() { return kestrel_header.elements_list[0]; }

void PANEL_CALL query() {
  if (PANELS* host = services()) host->element_list_query(root());
}
void PANEL_CALL install(uint32_t value) {
  PANELS* host = services();
  if (!host) return;
  host->element_list_install(root(), value);
  host->mouse_list_install(rects, &kestrel_header, &strip.image_data.final->dim);
  host->mouse_list_register(rects, &kestrel_header);
}
void PANEL_CALL initialize() {
  PANELS* host = services();
  if (!host) return;
  host->initialize_var(&trim);
  host->initialize_var(&ap_trim);
  host->element_list_initialize(root());
}
// The take-off mark is lit while the pointer stands in its middle step.
void PANEL_CALL update() {
  PANELS* host = services();
  if (!host) return;
  host->lookup_var(&trim);
  if (pointer_step(&trim) == 2.0)
    takeoff.header.image_flags &= ~IMAGE_HIDDEN;
  else
    takeoff.header.image_flags |= IMAGE_HIDDEN;
  host->element_list_update(root());
}
void PANEL_CALL generate(uint32_t phase) {
  if (PANELS* host = services()) host->element_list_generate(root(), phase);
}
void PANEL_CALL draw() {
  if (PANELS* host = services()) host->element_list_plot(root());
}
void PANEL_CALL kill() {
  PANELS* host = services();
  if (!host) return;
  host->mouse_list_unregister(rects, &kestrel_header);
  host->element_list_kill(root());
}

void PANEL_CALL no_work() {}

}  // namespace

PANEL_CONSTINIT GAUGEHDR kestrel_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "Kestrel_Elevator_Trim",
    .elements_list = elements,
    .query_routine = query,
    .install_routine = install,
    .initialize_routine = initialize,
    .update_routine = update,
    .generate_routine = generate,
    .draw_routine = draw,
    .kill_routine = kill,
    .next_word = 0,
    .default_size_mm = 30,
    .host_words = {},
};

extern "C" {

PANEL_CONSTINIT GAUGESLINKAGE Linkage = {
    .module_id = 0x13,
    .module_init = no_work,
    .module_deinit = no_work,
    .reserved = {0, 0, 0},
    .gauge_table = {&kestrel_header, nullptr},
};

PANEL_CONSTINIT IMPORT_TABLE ImportTable = {
    .panels = {.id = IMPORT_ID_PANELS, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

int PANEL_CALL library_entry(void*, uint32_t, void*) { return 1; }
}

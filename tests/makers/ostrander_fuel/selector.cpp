// The fuel selector: a round plate with a knob that points at OFF, LEFT,
// BOTH or RIGHT (an icon of four), and a low-fuel warning lit below two
// gallons. A click on the plate's left half turns the knob one detent
// anticlockwise, on its right half one detent clockwise; each turn plays the
// detent and sets the tank through the host's event.
#include "ostrander.h"

// Declared by hand, so no Windows header is needed; the name is resolved from the Windows
// multimedia library (winmm) at link time.
extern "C" __declspec(dllimport) int PANEL_CALL PlaySoundA(const char*, void*, uint32_t);

namespace {

// Joins two PlaySound flags: 0x00020000 says the string is a file name, and 0x0001 lets the call
// return while the sound still plays, so a click does not wait for it.
constexpr uint32_t SOUND_FILE_ASYNC = 0x00020001;
// The path is relative, so where the file is looked for depends on the running process and not on
// this module.
const char DETENT_SOUND[] = "sound\\Ostrander_detent.wav";

// Separate from the knob's source_var, though both carry the same id. turn() and selector_update()
// must look this copy up before they read it.
PANEL_CONSTINIT MODULE_VAR tank = {
    .id = OST_VAR_TANK, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};
PANEL_CONSTINIT MODULE_VAR fuel_quantity = {
    .id = OST_VAR_FUEL_QTY, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};

// Declared early because the lists below take the addresses of elements that are defined further
// down.
extern ELEMENT_ICON knob;
extern ELEMENT_STATIC_IMAGE low_fuel;
// With knob_next this forms a chain from plate to knob to low_fuel, so the single root reaches all
// three elements.
PANEL_CONSTINIT ELEMENT_HEADER* plate_next[] = {&knob.header, nullptr};
PANEL_CONSTINIT ELEMENT_HEADER* knob_next[] = {&low_fuel.header, nullptr};

PANEL_CONSTINIT ELEMENT_STATIC_IMAGE plate = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = OST_BMP_SELECTOR_PLATE,
               .position = {0, 0},
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &ostrander_selector_header,
               .previous_element = nullptr,
               .next_element = plate_next,
               .failure = nullptr,
               .image_flags = IMAGE_USE_TRANSPARENCY,
               .aux_id = 0,
               .reserved = 0},
    .image_data = {},
};

// The knob's position: the tank's value, 0 to 3; anything else shows OFF.
int knob_detent(double v) { return v == 1.0 ? 1 : v == 2.0 ? 2 : v == 3.0 ? 3 : 0; }
// knob_detent() returns only 0 to 3, which keeps the index inside the table. It compares exactly:
// 3.0 gives 3, while 2.5, -1.0 or 4.0 gives 0.
double PANEL_CALL knob_position(MODULE_VAR* var) {
#ifdef OSTRANDER_RIGHT_SHOWS_BOTH  // a variant: RIGHT drawn as BOTH
  // Only the drawn position changes. turn() uses knob_detent() directly, so a click still counts
  // RIGHT as 3.
  const double detents[] = {0.0, 1.0, 2.0, 2.0};
#else
  const double detents[] = {0.0, 1.0, 2.0, 3.0};
#endif
  return detents[knob_detent(var->var_value)];
}

// knob_position() yields 0 to 3, so picture_count must stay at 4 and the bitmaps must keep the
// order off, left, both, right.
PANEL_CONSTINIT ELEMENT_ICON knob = {
    .header = {.element_type = ELEMENT_TYPE_ICON,
               .resource_id = OST_BMP_KNOB_OFF,
               .position = {30, 30},
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &ostrander_selector_header,
               .previous_element = nullptr,
               .next_element = knob_next,
               .failure = nullptr,
               .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
               .aux_id = 0,
               .reserved = 0},
    .source_var =
        {.id = OST_VAR_TANK, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0},
    .source_fn = knob_position,
    .switch_type = ICON_SWITCH_TYPE_SET_CUR_ICON,
    .scale = 0.0,
    .offset = 0.0,
    .picture_count = 4,
    .host_words = {},
};

// Dark while the panel's electrics have failed.
PANEL_CONSTINIT const FAILURE_RECORD low_fuel_failures[] = {
    {.key = FAIL_SYSTEM_ELECTRICAL_PANELS, .action = FAIL_ACTION_NO_DRAW, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

// Starts hidden, and selector_update() alone changes that bit. The failure list is separate from
// it, so the two conditions stay independent.
PANEL_CONSTINIT ELEMENT_STATIC_IMAGE low_fuel = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = OST_BMP_LOW_FUEL,
               .position = {44, 100},
               .previous_position = {0, 0},
               .ofs = {0, 0},
               .gauge_header = &ostrander_selector_header,
               .previous_element = nullptr,
               .next_element = nullptr,
               .failure = low_fuel_failures,
               .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_BRIGHT | IMAGE_HIDDEN,
               .aux_id = 0,
               .reserved = 0},
    .image_data = {},
};

PANEL_CONSTINIT ELEMENT_HEADER* selector_elements[] = {&plate.header, nullptr};

// One detent: the new tank (wrapping round), the sound, the event.
void turn(int by) {
  // Without the host's table the click does nothing at all, and not even the sound is played.
  PANELS* host = ostrander_services();
  if (!host) return;
  // Read at the moment of the click, so the step starts from the host's current tank and not from
  // the value left by the last update.
  host->lookup_var(&tank);
  int now = knob_detent(tank.var_value);
  // Adding 4 keeps the sum from going negative, since % in C++ keeps the sign. Left from OFF gives
  // (0 - 1 + 4) % 4 = 3, RIGHT; right from RIGHT gives (3 + 1 + 4) % 4 = 0, OFF. Without it, the
  // first case would convert -1 to a huge unsigned number.
  uint32_t next = uint32_t((now + by + 4) % 4);
  PlaySoundA(DETENT_SOUND, nullptr, SOUND_FILE_ASYNC);
  // The new position is sent but not stored in tank; later code sees it only by looking the
  // variable up again.
  host->trigger_key_event(OST_TANK_EVENT, next);
}

int32_t PANEL_CALL turn_left(PIXPOINT*, uint32_t) {
  turn(-1);
  return 0;
}
int32_t PANEL_CALL turn_right(PIXPOINT*, uint32_t) {
  turn(1);
  return 0;
}

// The routine pointer decides the rest: with one, the area gets the hand cursor and reacts to a
// left click; with null, it is a structural entry with neither. The event id stays 0 because
// turn() sends the event itself.
constexpr MOUSERECT rect(uint32_t type, int32_t x, int32_t y, int32_t w, int32_t h,
                         MOUSE_FUNCTION fn) {
  return {.rect_type = type,
          .x = x,
          .y = y,
          .width = w,
          .height = h,
          .cursor = fn ? CURSOR_HAND : CURSOR_NONE,
          .help_id = 0,
          .mouse_flags = fn ? uint32_t(MOUSE_LEFTSINGLE) : 0u,
          .event_id = 0,
          .mouse_function = fn,
          .api_data = nullptr};
}

// The two areas meet at x = 60 without overlap: x 0 to 59 turns left and 60 to 119 turns right,
// both for y 0 to 95. The parent and end-parent entries must enclose them, and the EOL entry must
// stay last.
PANEL_CONSTINIT MOUSERECT selector_rects[] = {
    rect(MOUSE_RECT_PARENT, 0, 0, 0, 0, nullptr),
    rect(MOUSE_RECT_CHILD, 0, 0, 60, 96, turn_left),
    rect(MOUSE_RECT_CHILD, 60, 0, 60, 96, turn_right),
    rect(MOUSE_RECT_END_PARENT, 0, 0, 0, 0, nullptr),
    rect(MOUSE_RECT_EOL, 0, 0, 0, 0, nullptr),
};

ELEMENT_HEADER* root() { return ostrander_selector_header.elements_list[0]; }

void PANEL_CALL selector_query() {
  if (PANELS* host = ostrander_services()) host->element_list_query(root());
}
void PANEL_CALL selector_install(uint32_t value) {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->element_list_install(root(), value);
  // Must follow element_list_install(): the plate's image_data starts out empty and nothing in
  // this file fills it, yet this argument goes through its final pointer.
  host->mouse_list_install(selector_rects, &ostrander_selector_header,
                           &plate.image_data.final->dim);
  host->mouse_list_register(selector_rects, &ostrander_selector_header);
}
// The knob's own source_var sits inside its element; tank and fuel_quantity belong to no element
// and so are initialised one by one.
void PANEL_CALL selector_initialize() {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->element_list_initialize(root());
  host->initialize_var(&tank);
  host->initialize_var(&fuel_quantity);
}
// The warning shows below two gallons, and only while a tank is selected.
void PANEL_CALL selector_update() {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->lookup_var(&fuel_quantity);
  host->lookup_var(&tank);
  // The limit itself is not low: 2.0 gallons leaves the warning hidden, and 1.9 shows it on LEFT,
  // BOTH or RIGHT. At OFF, or with a tank value the knob does not know, it stays hidden even at 0
  // gallons.
  bool low = fuel_quantity.var_value < 2.0 && knob_detent(tank.var_value) != 0;
  if (low)
    low_fuel.header.image_flags &= ~IMAGE_HIDDEN;
  else
    low_fuel.header.image_flags |= IMAGE_HIDDEN;
  // Comes after the flag is set, so the elements are updated with this pass's warning state.
  host->element_list_update(root());
}
void PANEL_CALL selector_generate(uint32_t phase) {
  if (PANELS* host = ostrander_services()) host->element_list_generate(root(), phase);
}
void PANEL_CALL selector_draw() {
  if (PANELS* host = ostrander_services()) host->element_list_plot(root());
}
// Undoes selector_install() in reverse: the mouse list was given the address of the plate's image
// dimensions, so it is withdrawn before the elements are killed.
void PANEL_CALL selector_kill() {
  PANELS* host = ostrander_services();
  if (!host) return;
  host->mouse_list_unregister(selector_rects, &ostrander_selector_header);
  host->element_list_kill(root());
}

}  // namespace

// Install and kill must stay a matching pair here, since one registers selector_rects and the
// other unregisters it.
PANEL_CONSTINIT GAUGEHDR ostrander_selector_header = {
    .gauge_header_version = GAUGE_HEADER_VERSION,
    .gauge_name = "Ostrander_Fuel_Selector",
    .elements_list = selector_elements,
    .query_routine = selector_query,
    .install_routine = selector_install,
    .initialize_routine = selector_initialize,
    .update_routine = selector_update,
    .generate_routine = selector_generate,
    .draw_routine = selector_draw,
    .kill_routine = selector_kill,
    .next_word = 0,
    .default_size_mm = 60,
    .host_words = {},
};

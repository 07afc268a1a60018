// The gauge: its header and routines, its element chain, its mouse regions
// and the host variables and events it works with.
#pragma once

#include "../host/panel.h"
#include "../resources/resources.h"

// Bitmap resources, by id.
enum : uint32_t {
  BMP_BACKGROUND = BMP_BACKGROUND_ID,
  BMP_NAV_LIT = BMP_NAV_LIT_ID,  // icon 0 of the selector overlay
  BMP_GPS_LIT = BMP_GPS_LIT_ID,  // icon 1: the next bitmap id after the base
  BMP_BUTTON_LAMP = BMP_BUTTON_LAMP_ID,
};

// Host variables read.
enum : uint32_t {
  VAR_SELECTOR = 0x350,  // 0 shows NAV, anything else GPS
  VAR_LAMP_CONDITION_A = 0x0A,
  VAR_LAMP_CONDITION_B = 0x301,
};

// Host key events sent.
enum : uint32_t {
  EVENT_SELECTOR_TOGGLE = 0x10347,
  EVENT_THIRD_BUTTON = 0x10174,
};

// Header and lifecycle routines (header.cpp).
extern GAUGEHDR gauge_header;
extern ELEMENT_HEADER* gauge_element_list[2];

void PANEL_CALL gauge_query();
void PANEL_CALL gauge_install(uint32_t value);
void PANEL_CALL gauge_initialize();
void PANEL_CALL gauge_update();
void PANEL_CALL gauge_generate(uint32_t phase);
void PANEL_CALL gauge_draw();
void PANEL_CALL gauge_kill();

// Element chain (elements.cpp): background -> selector overlay -> lamp.
extern ELEMENT_STATIC_IMAGE background_image;
extern ELEMENT_ICON selector_icon;
extern ELEMENT_STATIC_IMAGE button_lamp;
extern const FAILURE_RECORD selector_failure_list[2];

// Mouse regions (mouse.cpp).
extern MOUSERECT gauge_mouse_rects[5];

// NAV/GPS selector (selector.cpp).
extern MODULE_VAR selector_var;
double PANEL_CALL selector_icon_value(MODULE_VAR* var);
int32_t PANEL_CALL selector_click(PIXPOINT* point, uint32_t mouse_flags);

// Third button's lamp (lamp.cpp; its rule, lamp_update, in lamp.h).
extern MODULE_VAR lamp_condition_a;
extern MODULE_VAR lamp_condition_b;
void lamp_initialize();

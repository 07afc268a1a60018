// Ostrander Avionics' fuel module: two gauges in one library, the fuel
// selector (a four-way knob over the tank variable, with a detent sound) and
// the fuel pump's annunciator (a lamp and nothing to click).
#pragma once

#include "../../../host/panel.h"

// The host's service table, as the host wrote it into ImportTable.
PANELS* ostrander_services();

// Bitmaps. The knob's four positions are four bitmaps in a row of ids, the
// first the icon's base.
enum : uint32_t {
  OST_BMP_SELECTOR_PLATE = 0x0100,
  OST_BMP_KNOB_OFF = 0x0110,  // then 0x0111 left, 0x0112 both, 0x0113 right
  OST_BMP_LOW_FUEL = 0x0120,
  OST_BMP_PUMP_PLATE = 0x0200,
  OST_BMP_PUMP_LAMP = 0x0210,
};

// Host variables and events.
enum : uint32_t {
  OST_VAR_TANK = 0x2C1,          // 0 off, 1 left, 2 both, 3 right
  OST_VAR_FUEL_QTY = 0x2C5,      // gallons left
  OST_VAR_PUMP_ON = 0x2C7,       // the electric pump runs
  OST_EVENT_TANK_SET = 0x1014E,  // sets the tank to its value
};
#ifdef OSTRANDER_OTHER_TANK_EVENT
// A variant whose knob sends another event.
#define OST_TANK_EVENT (OST_EVENT_TANK_SET + 1)
#else
#define OST_TANK_EVENT OST_EVENT_TANK_SET
#endif

extern GAUGEHDR ostrander_selector_header;
extern GAUGEHDR ostrander_pump_header;

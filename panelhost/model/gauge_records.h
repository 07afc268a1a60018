// What the gauge's static records and bitmaps hold at load, as a host reads
// them: one table of the fixed values, which validate's records checks hold
// a module to and the module's own tests read as well.
#pragma once

#include <cstdint>

#include "host/panel.h"

namespace panelhost::gauge_records {

// Linkage, and ImportTable's one entry (the panel services) before its
// all-zero end.
constexpr uint32_t MODULE_ID = 0x13;
constexpr uint32_t IMPORT_ID = 0x0F;

// The gauge header.
constexpr uint32_t HEADER_VERSION = 610;
constexpr char GAUGE_NAME[] = "Mirvo_Pellastro_NAV_GPS";
constexpr uint32_t DEFAULT_SIZE_MM = 83;

// The element chain, from the root, each element the only entry of the
// previous one's next-element list. Previous position, offset, special-
// instrumentation flags and reserved are 0 for all, each names the gauge
// header and no previous element, and what the host builds starts at zero.
struct Element {
  const char* name;
  uint32_t type;
  uint32_t resource_id;
  PIXPOINT position;
  uint32_t image_flags;  // at load
};
inline constexpr Element ELEMENTS[] = {
    {"background_image", ELEMENT_TYPE_STATIC_IMAGE, 0x1000, {0, 0}, 0x1},
    {"selector_icon", ELEMENT_TYPE_ICON, 0x1500, {10, 3}, 0x7},
    {"button_lamp", ELEMENT_TYPE_STATIC_IMAGE, 0x2000, {131, 12}, 0x7},
};
constexpr size_t ELEMENT_COUNT = sizeof ELEMENTS / sizeof ELEMENTS[0];

// The icon alone carries a failure list: one entry, then an all-zero one.
constexpr uint32_t FAILURE_KEY = 1;     // the electrical system
constexpr uint32_t FAILURE_ACTION = 3;  // do not draw
constexpr uint32_t FAILURE_LIST_BYTES = 24;
// The icon's own variable record, callback and switch.
constexpr uint32_t ICON_VAR = 0x350;
constexpr uint32_t ICON_SWITCH_TYPE = 0;
constexpr uint32_t ICON_COUNT = 2;

// The mouse list, exactly these five records. No region has routine data.
struct Rect {
  uint32_t type;
  int32_t x, y, width, height;
  int32_t cursor;
  uint32_t help_id;
  uint32_t mouse_flags;
  uint32_t event_id;
  bool routine;  // the selector's click routine
};
inline constexpr Rect RECTS[] = {
    {1, 0, 0, 0, 0, -1, 0, 0, 0, false},
    {2, 9, 4, 90, 38, 5, 0, 0x20000000, 0, true},
    {2, 122, 6, 34, 34, 5, 0, 0x20000000, 0x10174, false},
    {3, 0, 0, 0, 0, -1, 0, 0, 0, false},
    {0, 0, 0, 0, 0, -1, 0, 0, 0, false},
};
constexpr size_t RECT_COUNT = sizeof RECTS / sizeof RECTS[0];

// The bitmap resources, all in one language: 8-bit bottom-up DIBs without
// a file header, uncompressed, with a full 256-entry palette of their own,
// rows filled out with zeros to a multiple of 4 bytes.
struct Bitmap {
  uint32_t id;
  uint32_t width, height;
  uint32_t stride;
  uint32_t size;  // header, palette and rows
};
inline constexpr Bitmap BITMAPS[] = {
    {0x1000, 168, 40, 168, 7784},
    {0x1500, 91, 35, 92, 4284},
    {0x1503, 91, 35, 92, 4284},
    {0x2000, 18, 18, 20, 1424},
};
constexpr size_t BITMAP_COUNT = sizeof BITMAPS / sizeof BITMAPS[0];
constexpr uint32_t BITMAP_LANGUAGE = 0x0409;
constexpr uint32_t BITMAP_HEADER_BYTES = 40;
constexpr uint32_t PALETTE_ENTRIES = 256;

}  // namespace panelhost::gauge_records

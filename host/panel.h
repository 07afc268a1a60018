// The panel system's records and service table, as a gauge module and a host
// share them. Both sides are 32-bit: pointers are 4 bytes, every record is
// packed on 4-byte boundaries, and every call across the boundary is
// PANEL_CALL (callee pops). Each layout is pinned by static_asserts below, so
// a slip in a field fails the build rather than a gauge at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "compiler.h"

#pragma pack(push, 4)

struct GAUGEHDR;
struct ELEMENT_HEADER;
struct MODULE_VAR;
struct MOUSERECT;

// A point or a size in background pixels: origin top-left, y downwards.
struct PIXPOINT {
  int32_t x;
  int32_t y;
};

// An image the host built for an element. The module reads only its pixel
// size; the pixels and their layout are the host's.
struct IMAGE {
  uint32_t flags;
  PIXPOINT dim;     // width, height
  void* pixels;     // host's
  uint32_t stride;  // host's
};

// A host variable as the module sees it: the id it names, and the value the
// host stores on lookup_var.
struct MODULE_VAR {
  uint32_t id;
  void* var_ptr;      // host's
  uint32_t var_type;  // host's
  double var_value;   // current value
  double var_old;     // previous value, host's
};

// One failure an element reacts to: while the host's failure `key` is
// active, the host applies `action` to the element.
struct FAILURE_RECORD {
  uint32_t key;
  uint32_t action;
  uint32_t reserved;
};

// Element types and image flags.
enum : uint32_t {
  ELEMENT_TYPE_STATIC_IMAGE = 0,
  ELEMENT_TYPE_ICON = 4,
};
enum : uint32_t {
  IMAGE_USE_TRANSPARENCY = 0x00000001,  // pure black pixels are not drawn
  IMAGE_USE_ERASE = 0x00000002,         // restore what lay under the previous place
  IMAGE_USE_BRIGHT = 0x00000004,        // full brightness whatever the lighting
  IMAGE_HIDDEN = 0x40000000,            // not drawn
};
enum : uint32_t {
  FAIL_SYSTEM_ELECTRICAL_PANELS = 1,
  FAIL_ACTION_NO_DRAW = 3,
};

// The header every element record starts with.
struct ELEMENT_HEADER {
  uint32_t element_type;
  uint32_t resource_id;
  PIXPOINT position;
  PIXPOINT previous_position;
  PIXPOINT ofs;
  GAUGEHDR* gauge_header;
  ELEMENT_HEADER* previous_element;
  ELEMENT_HEADER** next_element;  // null-terminated list, or null
  const FAILURE_RECORD* failure;  // list ended by a zero key, or null
  uint32_t image_flags;
  uint32_t aux_id;  // special-instrumentation flags
  uint32_t reserved;
};

// The images the host builds for a static image; zero at load.
struct IMAGE_SET {
  IMAGE* final;  // set by the host at install
  IMAGE* source;
  IMAGE* save;
  IMAGE* work;
};

struct ELEMENT_STATIC_IMAGE {
  ELEMENT_HEADER header;
  IMAGE_SET image_data;
};

typedef double(PANEL_CALL* MODULE_VAR_CB)(MODULE_VAR* var);

// Switch types of an icon: how the callback's result picks the icon.
enum : uint32_t {
  ICON_SWITCH_TYPE_SET_CUR_ICON = 0,  // the result is the icon index
};

struct ELEMENT_ICON {
  ELEMENT_HEADER header;
  MODULE_VAR source_var;
  MODULE_VAR_CB source_fn;
  uint32_t switch_type;
  double scale;
  double offset;
  uint32_t picture_count;
  uint32_t host_words[8];  // host's: current icon and its images
};

// Mouse rectangles: a parent opens a group of children, an end-of-parent
// closes it, an end-of-list ends the list.
enum : uint32_t {
  MOUSE_RECT_EOL = 0,
  MOUSE_RECT_PARENT = 1,
  MOUSE_RECT_CHILD = 2,
  MOUSE_RECT_END_PARENT = 3,
};
enum : int32_t {
  CURSOR_NONE = -1,
  CURSOR_HAND = 5,
};
enum : uint32_t {
  MOUSE_LEFTSINGLE = 0x20000000,
};

typedef int32_t(PANEL_CALL* MOUSE_FUNCTION)(PIXPOINT* point, uint32_t mouse_flags);

struct MOUSERECT {
  uint32_t rect_type;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t cursor;
  uint32_t help_id;
  uint32_t mouse_flags;
  uint32_t event_id;
  MOUSE_FUNCTION mouse_function;
  void* api_data;
};

// The gauge's routines, called by the host over the gauge's life.
typedef void(PANEL_CALL* GAUGE_ROUTINE)();
typedef void(PANEL_CALL* GAUGE_VALUE_ROUTINE)(uint32_t value);

enum : uint32_t {
  GAUGE_HEADER_VERSION = 610,
};

struct GAUGEHDR {
  uint32_t gauge_header_version;
  const char* gauge_name;
  ELEMENT_HEADER** elements_list;  // null-terminated, first entry is the root
  GAUGE_ROUTINE query_routine;
  GAUGE_VALUE_ROUTINE install_routine;  // takes the host's install value
  GAUGE_ROUTINE initialize_routine;
  GAUGE_ROUTINE update_routine;
  GAUGE_VALUE_ROUTINE generate_routine;  // takes the phase
  GAUGE_ROUTINE draw_routine;
  GAUGE_ROUTINE kill_routine;
  uint32_t next_word;
  uint32_t default_size_mm;
  uint32_t host_words[16];  // host's, zero at load
};

typedef void(PANEL_CALL* MODULE_ENTRY)();

// What the host reads first. The gauge list runs on until a null entry; this
// declaration has room for one gauge and its terminator.
struct GAUGESLINKAGE {
  uint32_t module_id;
  MODULE_ENTRY module_init;
  MODULE_ENTRY module_deinit;
  uint32_t reserved[3];
  GAUGEHDR* gauge_table[2];
};

// The host's services. Position n sits at byte 4n; each takes 32-bit words
// and returns a 32-bit word that modules ignore.
typedef uint32_t(PANEL_CALL* PANEL_SERVICE)();

struct PANELS {
  PANEL_SERVICE host_own[24];  // positions 0-23
  uint32_t(PANEL_CALL* element_list_query)(ELEMENT_HEADER* root);
  uint32_t(PANEL_CALL* element_list_install)(ELEMENT_HEADER* root, uint32_t value);
  uint32_t(PANEL_CALL* element_list_initialize)(ELEMENT_HEADER* root);
  uint32_t(PANEL_CALL* element_list_update)(ELEMENT_HEADER* root);
  uint32_t(PANEL_CALL* element_list_generate)(ELEMENT_HEADER* root, uint32_t phase);
  uint32_t(PANEL_CALL* element_list_plot)(ELEMENT_HEADER* root);
  PANEL_SERVICE position_30;
  uint32_t(PANEL_CALL* element_list_kill)(ELEMENT_HEADER* root);
  uint32_t(PANEL_CALL* mouse_list_install)(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size);
  uint32_t(PANEL_CALL* mouse_list_register)(MOUSERECT* rects, GAUGEHDR* gauge);
  uint32_t(PANEL_CALL* mouse_list_unregister)(MOUSERECT* rects, GAUGEHDR* gauge);
  PANEL_SERVICE position_35;
  uint32_t(PANEL_CALL* trigger_key_event)(uint32_t event_id, uint32_t value);
  PANEL_SERVICE position_37;
  uint32_t(PANEL_CALL* initialize_var)(MODULE_VAR* var);
  PANEL_SERVICE position_39;
  uint32_t(PANEL_CALL* lookup_var)(MODULE_VAR* var);
};

// The module's import list: the host finds the entry whose id names the
// panel services and writes its table's address there.
enum : uint32_t {
  IMPORT_ID_PANELS = 0x0F,
};

struct IMPORT_ENTRY {
  uint32_t id;
  PANELS* table;
};

struct IMPORT_TABLE {
  IMPORT_ENTRY panels;
  IMPORT_ENTRY end;  // all zero
};

#pragma pack(pop)

// Layout fixed by the panel interface.
static_assert(sizeof(void*) == 4, "the panel interface is 32-bit");
static_assert(sizeof(PIXPOINT) == 8);
static_assert(offsetof(IMAGE, flags) == 0 && offsetof(IMAGE, dim) == 4);
static_assert(offsetof(IMAGE, dim.x) == 4 && offsetof(IMAGE, dim.y) == 8);

static_assert(sizeof(MODULE_VAR) == 28);
static_assert(offsetof(MODULE_VAR, id) == 0 && offsetof(MODULE_VAR, var_ptr) == 4);
static_assert(offsetof(MODULE_VAR, var_type) == 8 && offsetof(MODULE_VAR, var_value) == 12);
static_assert(offsetof(MODULE_VAR, var_old) == 20);

static_assert(sizeof(FAILURE_RECORD) == 12);
static_assert(offsetof(FAILURE_RECORD, key) == 0 && offsetof(FAILURE_RECORD, action) == 4);

static_assert(sizeof(ELEMENT_HEADER) == 60);
static_assert(offsetof(ELEMENT_HEADER, element_type) == 0);
static_assert(offsetof(ELEMENT_HEADER, resource_id) == 4);
static_assert(offsetof(ELEMENT_HEADER, position) == 8);
static_assert(offsetof(ELEMENT_HEADER, previous_position) == 16);
static_assert(offsetof(ELEMENT_HEADER, ofs) == 24);
static_assert(offsetof(ELEMENT_HEADER, gauge_header) == 32);
static_assert(offsetof(ELEMENT_HEADER, previous_element) == 36);
static_assert(offsetof(ELEMENT_HEADER, next_element) == 40);
static_assert(offsetof(ELEMENT_HEADER, failure) == 44);
static_assert(offsetof(ELEMENT_HEADER, image_flags) == 48);
static_assert(offsetof(ELEMENT_HEADER, aux_id) == 52);
static_assert(offsetof(ELEMENT_HEADER, reserved) == 56);

static_assert(offsetof(ELEMENT_STATIC_IMAGE, image_data) == 60);
static_assert(offsetof(ELEMENT_STATIC_IMAGE, image_data.final) == 60);

static_assert(offsetof(ELEMENT_ICON, source_var) == 60);
static_assert(offsetof(ELEMENT_ICON, source_fn) == 88);
static_assert(offsetof(ELEMENT_ICON, switch_type) == 92);
static_assert(offsetof(ELEMENT_ICON, scale) == 96);
static_assert(offsetof(ELEMENT_ICON, offset) == 104);
static_assert(offsetof(ELEMENT_ICON, picture_count) == 112);

static_assert(sizeof(MOUSERECT) == 44);
static_assert(offsetof(MOUSERECT, rect_type) == 0 && offsetof(MOUSERECT, x) == 4);
static_assert(offsetof(MOUSERECT, y) == 8 && offsetof(MOUSERECT, width) == 12);
static_assert(offsetof(MOUSERECT, height) == 16 && offsetof(MOUSERECT, cursor) == 20);
static_assert(offsetof(MOUSERECT, help_id) == 24 && offsetof(MOUSERECT, mouse_flags) == 28);
static_assert(offsetof(MOUSERECT, event_id) == 32 && offsetof(MOUSERECT, mouse_function) == 36);
static_assert(offsetof(MOUSERECT, api_data) == 40);

static_assert(offsetof(GAUGEHDR, gauge_header_version) == 0);
static_assert(offsetof(GAUGEHDR, gauge_name) == 4);
static_assert(offsetof(GAUGEHDR, elements_list) == 8);
static_assert(offsetof(GAUGEHDR, query_routine) == 12);
static_assert(offsetof(GAUGEHDR, install_routine) == 16);
static_assert(offsetof(GAUGEHDR, initialize_routine) == 20);
static_assert(offsetof(GAUGEHDR, update_routine) == 24);
static_assert(offsetof(GAUGEHDR, generate_routine) == 28);
static_assert(offsetof(GAUGEHDR, draw_routine) == 32);
static_assert(offsetof(GAUGEHDR, kill_routine) == 36);
static_assert(offsetof(GAUGEHDR, next_word) == 40);
static_assert(offsetof(GAUGEHDR, default_size_mm) == 44);

static_assert(offsetof(GAUGESLINKAGE, module_id) == 0);
static_assert(offsetof(GAUGESLINKAGE, module_init) == 4);
static_assert(offsetof(GAUGESLINKAGE, module_deinit) == 8);
static_assert(offsetof(GAUGESLINKAGE, reserved) == 12);
static_assert(offsetof(GAUGESLINKAGE, gauge_table) == 24);

static_assert(offsetof(PANELS, element_list_query) == 4 * 24);
static_assert(offsetof(PANELS, element_list_install) == 4 * 25);
static_assert(offsetof(PANELS, element_list_initialize) == 4 * 26);
static_assert(offsetof(PANELS, element_list_update) == 4 * 27);
static_assert(offsetof(PANELS, element_list_generate) == 4 * 28);
static_assert(offsetof(PANELS, element_list_plot) == 4 * 29);
static_assert(offsetof(PANELS, element_list_kill) == 4 * 31);
static_assert(offsetof(PANELS, mouse_list_install) == 4 * 32);
static_assert(offsetof(PANELS, mouse_list_register) == 4 * 33);
static_assert(offsetof(PANELS, mouse_list_unregister) == 4 * 34);
static_assert(offsetof(PANELS, trigger_key_event) == 4 * 36);
static_assert(offsetof(PANELS, initialize_var) == 4 * 38);
static_assert(offsetof(PANELS, lookup_var) == 4 * 40);
static_assert(sizeof(PANELS) == 4 * 41);

static_assert(sizeof(IMPORT_ENTRY) == 8 && sizeof(IMPORT_TABLE) == 16);
static_assert(offsetof(IMPORT_TABLE, panels.id) == 0 && offsetof(IMPORT_TABLE, panels.table) == 4);

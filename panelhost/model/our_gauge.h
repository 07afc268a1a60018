// This gauge's facts as the host knows them: the reference the module is
// checked against, kept apart from gauge/ (the module's own sources). The
// static records are gauge_records.h's; here is what the gauge does with
// them: the variables and events it works with, its sound, its regions and
// the role of each element. Read by the core (whether a loaded module is
// this gauge), the checks (our gauge's facts, and the elements' labels),
// bench (its natural size), the script layer (the scenario runner's lamp,
// the trace names' element roles, the margin the random sessions click
// within), diff's records layer (the elements' labels), doctor (the click
// sound) and the viewer (the regions, variables and events the page
// shows), and the tests; what the host shows and explores of any gauge it
// finds from the gauge's own records (script/explore.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gauge_records.h"
#include "simulator.h"

namespace panelhost::gauge {

// Host variables: the selector (0 lights NAV, 1 GPS) and the lamp's two
// conditions (shown while both are non-zero).
constexpr uint32_t VAR_SELECTOR = gauge_records::ICON_VAR;
constexpr uint32_t VAR_LAMP_A = 0x0A;
constexpr uint32_t VAR_LAMP_B = 0x301;

// Key events: the selector's click asks for the toggle of VAR_SELECTOR;
// the third button's region sends its own.
constexpr uint32_t EVENT_TOGGLE = simulator::TOGGLE_EVENT;
static_assert(VAR_SELECTOR == simulator::TOGGLED_VAR, "the selector is the variable it toggles");
constexpr uint32_t EVENT_THIRD_BUTTON = gauge_records::RECTS[2].event_id;

// The click sound and the flags it is played with: a file, asynchronously.
constexpr char CLICK_SOUND[] = "sound\\Mirvoclick.wav";
constexpr uint32_t CLICK_SOUND_FLAGS = 0x00020001;

// The elements' roles, by their place in the chain.
enum Element : size_t { BACKGROUND = 0, SELECTOR = 1, LAMP = 2 };
constexpr uint32_t LAMP_BITMAP = gauge_records::ELEMENTS[LAMP].resource_id;

// Whether a module's gauge is this one: its name, and its chain element by
// element (type and bitmap) as this gauge's records hold them. Only
// then do the host's descriptions use this gauge's words (its roles, its
// variables' and events' meanings); any other gauge is described from its
// own records and the host's table (simulator.h) alone.
bool is_this_gauge(const std::string& name, const ELEMENT_HEADER* const* chain, size_t count);

// An element's role, by the bitmap it shows, as a gauge author names it:
// "background", "selector icon", "lamp"; null for a bitmap that is no
// element's of this gauge.
const char* element_role(uint32_t resource_id);

// How every command names the element at `index` (from 0) of the chain:
// "element 3 (lamp)" in this gauge, or by its bitmap in another gauge and
// where it has no role, "element 4 (bitmap 0x2001)".
std::string element_label(size_t index, uint32_t resource_id, bool this_gauge = true);

// The regions, by their place in the mouse list.
enum Region : size_t { SELECTOR_REGION = 1, THIRD_BUTTON_REGION = 2 };

// The strip's size: the background's.
constexpr int WIDTH = int(gauge_records::BITMAPS[0].width);
constexpr int HEIGHT = int(gauge_records::BITMAPS[0].height);

// Random clicks "anywhere near the gauge" fall within this many pixels of
// the strip on every side.
constexpr int CLICK_MARGIN = 4;
// The point `x_draw`, `y_draw` (any two random numbers) pick there.
constexpr PIXPOINT near_point(uint64_t x_draw, uint64_t y_draw) {
  return {int32_t(x_draw % uint64_t(WIDTH + 2 * CLICK_MARGIN)) - CLICK_MARGIN,
          int32_t(y_draw % uint64_t(HEIGHT + 2 * CLICK_MARGIN)) - CLICK_MARGIN};
}

}  // namespace panelhost::gauge

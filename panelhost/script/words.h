// The words the host's users and its scenarios name things by, each parsed
// and written here only: mouse buttons, failures, the selector's icons,
// the records' kinds and flags, variable settings (ID=VALUE). The scenario reader, the recorder,
// the viewer's API and the commands all use these. Numbers are support/numbers.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/panel_host.h"

namespace panelhost {

// "left", "right", "middle".
const char* button_name(PanelHost::MouseButton button);
std::optional<PanelHost::MouseButton> parse_button(const std::string& word);

// A failure: "electrical", else its key in hex. parse_failure takes
// "electrical" or a key as a number, decimal or hex, from 1 up: 0 ends a
// gauge's failure list and is no failure. FAILURE_FORMS says what it takes,
// for the lines that refuse a word.
std::string failure_name(uint32_t key);
std::optional<uint32_t> parse_failure(const std::string& word);
extern const char FAILURE_FORMS[];

// An icon of the selector: "nav" (0), "gps" (1), "none" (-1), else its
// number.
std::string icon_name(int icon);
std::optional<int> parse_icon(const std::string& word);

// The records' kinds and flags, as a gauge author names them; null for a
// value with no name. An element's type: "static image", "icon". A mouse
// record's type: "parent", "child", "end of parent", "end of list". A
// cursor: "none", "hand". Mouse flags: "left single".
const char* element_type_name(uint32_t type);
const char* mouse_rect_type_name(uint32_t type);
const char* cursor_name(int32_t cursor);
const char* mouse_flags_name(uint32_t flags);
// The image flags set in `flags` by name, in the order "transparency",
// "erase", "bright", "hidden"; `others` gets the bits with no name.
std::vector<const char*> image_flag_names(uint32_t flags, uint32_t* others = nullptr);

// A variable setting, ID=VALUE: "0x350=1", "848=0.5".
struct Setting {
  uint32_t id;
  double value;
};
std::optional<Setting> parse_setting(const std::string& text);

}  // namespace panelhost

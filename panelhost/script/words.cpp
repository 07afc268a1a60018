/*
 * Translates between the host's values and the words people write for them. The button and icon
 * parsers compare against the output of the matching name function, so each spelling is kept in
 * one place. A word that cannot be parsed gives nullopt. A value without a word gives null for the
 * records' kinds, and its number for failures and icons.
 */
#include "words.h"

#include "support/numbers.h"

namespace panelhost {

const char* button_name(PanelHost::MouseButton button) {
  switch (button) {
    case PanelHost::MouseButton::LEFT:
      return "left";
    case PanelHost::MouseButton::RIGHT:
      return "right";
    default:
      return "middle";
  }
}

// The match is exact, case included: "Left" is refused.
std::optional<PanelHost::MouseButton> parse_button(const std::string& word) {
  for (auto b : {PanelHost::MouseButton::LEFT, PanelHost::MouseButton::RIGHT,
                 PanelHost::MouseButton::MIDDLE}) {
    if (word == button_name(b)) return b;
  }
  return std::nullopt;
}

const char* element_type_name(uint32_t type) {
  switch (type) {
    case ELEMENT_TYPE_STATIC_IMAGE:
      return "static image";
    case ELEMENT_TYPE_ICON:
      return "icon";
    default:
      return nullptr;
  }
}

const char* mouse_rect_type_name(uint32_t type) {
  switch (type) {
    case MOUSE_RECT_EOL:
      return "end of list";
    case MOUSE_RECT_PARENT:
      return "parent";
    case MOUSE_RECT_CHILD:
      return "child";
    case MOUSE_RECT_END_PARENT:
      return "end of parent";
    default:
      return nullptr;
  }
}

const char* cursor_name(int32_t cursor) {
  switch (cursor) {
    case CURSOR_NONE:
      return "none";
    case CURSOR_HAND:
      return "hand";
    default:
      return nullptr;
  }
}

// Compares the whole value, so left single combined with another flag has no name.
const char* mouse_flags_name(uint32_t flags) {
  return flags == MOUSE_LEFTSINGLE ? "left single" : nullptr;
}

std::vector<const char*> image_flag_names(uint32_t flags, uint32_t* others) {
  const std::pair<uint32_t, const char*> bits[] = {{IMAGE_USE_TRANSPARENCY, "transparency"},
                                                   {IMAGE_USE_ERASE, "erase"},
                                                   {IMAGE_USE_BRIGHT, "bright"},
                                                   {IMAGE_HIDDEN, "hidden"}};
  std::vector<const char*> names;
  for (const auto& [bit, name] : bits) {
    if (flags & bit) names.push_back(name);
    // Each named bit is cleared once handled, so what remains after the loop is exactly the bits
    // without a name.
    flags &= ~bit;
  }
  if (others) *others = flags;
  return names;
}

std::string failure_name(uint32_t key) {
  return key == FAIL_SYSTEM_ELECTRICAL_PANELS ? "electrical" : hex(key);
}

const char FAILURE_FORMS[] = "electrical, or a failure key from 1 to 0xffffffff";

std::optional<uint32_t> parse_failure(const std::string& word) {
  if (word == "electrical") return FAIL_SYSTEM_ELECTRICAL_PANELS;
  std::optional<uint32_t> key = parse_u32(word);
  // An empty optional does not equal 0, so a word that failed to parse passes this test and is
  // returned as nullopt below.
  if (key == 0u) return std::nullopt;
  return key;
}

std::string icon_name(int icon) {
  switch (icon) {
    case -1:
      return "none";
    case 0:
      return "nav";
    case 1:
      return "gps";
    default:
      return std::to_string(icon);
  }
}

// Names are tried first, then numbers from 0 to 63. Both "gps" and "1" give 1, but -1 is reached
// only through "none".
std::optional<int> parse_icon(const std::string& word) {
  for (int icon : {-1, 0, 1}) {
    if (word == icon_name(icon)) return icon;
  }
  std::optional<int> n = parse_int(word);
  if (!n || *n < 0 || *n > 63) return std::nullopt;
  return n;
}

// Splits at the first '=': "0x350=1" gives the id text "0x350" and the value text "1". A second
// '=' would stay in the value text, and both halves must parse.
std::optional<Setting> parse_setting(const std::string& text) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::optional<uint32_t> id = parse_u32(text.substr(0, eq));
  std::optional<double> v = parse_double(text.substr(eq + 1));
  if (!id || !v) return std::nullopt;
  return Setting{*id, *v};
}

}  // namespace panelhost

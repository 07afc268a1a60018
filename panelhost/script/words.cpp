#include "words.h"

#include "core/numbers.h"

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

std::optional<PanelHost::MouseButton> parse_button(const std::string& word) {
  for (auto b : {PanelHost::MouseButton::LEFT, PanelHost::MouseButton::RIGHT,
                 PanelHost::MouseButton::MIDDLE}) {
    if (word == button_name(b)) return b;
  }
  return std::nullopt;
}

std::string failure_name(uint32_t key) {
  return key == FAIL_SYSTEM_ELECTRICAL_PANELS ? "electrical" : hex(key);
}

std::optional<uint32_t> parse_failure(const std::string& word) {
  if (word == "electrical") return FAIL_SYSTEM_ELECTRICAL_PANELS;
  return parse_u32(word);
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

std::optional<int> parse_icon(const std::string& word) {
  for (int icon : {-1, 0, 1}) {
    if (word == icon_name(icon)) return icon;
  }
  std::optional<int> n = parse_int(word);
  if (!n || *n < 0 || *n > 63) return std::nullopt;
  return n;
}

std::optional<Setting> parse_setting(const std::string& text) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::optional<uint32_t> id = parse_u32(text.substr(0, eq));
  std::optional<double> v = parse_double(text.substr(eq + 1));
  if (!id || !v) return std::nullopt;
  return Setting{*id, *v};
}

}  // namespace panelhost

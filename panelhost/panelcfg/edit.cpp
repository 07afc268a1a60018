#include "edit.h"

#include <algorithm>
#include <cstdio>

namespace panelhost::panelcfg {

int next_gauge_number(const Window& window) {
  int highest = -1;
  for (const GaugeLine& g : window.gauges) highest = std::max(highest, g.number);
  for (int n : window.commented_numbers) highest = std::max(highest, n);
  return highest + 1;
}

std::string gauge_key(int number) {
  char key[24];
  std::snprintf(key, sizeof key, "gauge%02d", number);
  return key;
}

std::string insert_line(const std::string& bytes, const PanelFile& file, const Window& window,
                        const std::string& text) {
  const Line& after = window.last_key;
  if (after.next == after.end) {  // the file's last line, without a line end
    return bytes.substr(0, after.end) + file.line_end + text + bytes.substr(after.end);
  }
  return bytes.substr(0, after.next) + text + file.line_end + bytes.substr(after.next);
}

std::optional<std::string> remove_line(const std::string& bytes, const std::string& section,
                                       const std::string& text) {
  std::vector<Line> lines = split_lines(bytes);
  PanelFile file = read_panel_file(bytes);
  for (const Window& w : file.windows) {
    if (window_number(w.section) != window_number(section)) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      if (l.number <= w.line) continue;
      if (bytes.compare(l.begin, l.end - l.begin, text) != 0 || text.size() != l.end - l.begin)
        continue;
      // Still within this window's section: no section line between.
      bool inside = true;
      for (int s : file.section_lines)
        if (s > w.line && s < l.number) inside = false;
      if (!inside) break;
      if (l.next == l.end && i > 0) {
        const Line& before = lines[i - 1];
        return bytes.substr(0, before.end) + bytes.substr(l.end);
      }
      return bytes.substr(0, l.begin) + bytes.substr(l.next);
    }
  }
  return std::nullopt;
}

}  // namespace panelhost::panelcfg

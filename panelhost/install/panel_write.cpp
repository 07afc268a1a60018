#include "panel_write.h"

#include "files.h"

namespace panelhost::install {

std::string backup_path(const std::string& path) {
  std::string stamp = time_stamp();
  std::string candidate = path + "." + stamp + ".bak";
  for (int n = 2; exists(candidate); ++n)
    candidate = path + "." + stamp + "-" + std::to_string(n) + ".bak";
  return candidate;
}

PanelWrite replace_panel_file(const std::string& path, const std::string& read,
                              const std::string& bytes,
                              const std::function<void()>& before_replace) {
  PanelWrite w;
  w.backup = backup_path(path);
  w.error = write_whole(w.backup, read, false);
  if (!w.error.empty()) return w;
  w.error = write_whole(path, bytes, true, [&]() -> std::string {
    if (before_replace) before_replace();
    std::optional<std::string> now = read_file(path);
    if (!now || *now != read) return path + " changed since it was read; nothing written";
    if (is_read_only(path)) return path + " is read-only; nothing written";
    return "";
  });
  if (!w.error.empty()) remove_file(w.backup);
  return w;
}

}  // namespace panelhost::install

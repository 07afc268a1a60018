// A new panel.cfg put in place of the one that was read: a dated backup of
// the old bytes beside it first, then the new bytes through a temporary
// file and a rename, refused if the file on disk is no longer the one read.
#pragma once

#include <functional>
#include <string>

namespace panelhost::install {

// A backup's name that is not taken yet: "panel.cfg.20261219-052604.bak",
// with "-2", "-3"... before ".bak" when it is.
std::string backup_path(const std::string& path);

struct PanelWrite {
  std::string error;   // "" when written
  std::string backup;  // the backup's path
};

// `read` is what was read from PATH; the backup is removed again when the
// write is refused. `before_replace` runs before the check (tests).
PanelWrite replace_panel_file(const std::string& path, const std::string& read,
                              const std::string& bytes,
                              const std::function<void()>& before_replace);

}  // namespace panelhost::install

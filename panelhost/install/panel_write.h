// A new panel.cfg put in place of the one that was read: a backup of the old
// bytes beside it first, then the new bytes through a temporary file and a
// rename, refused if the file on disk is no longer the one read.
//
// Backups, beside the panel file:
//   panel.cfg.original.bak          the panel as it was before panelhost
//                                   first changed it; written once, never
//                                   removed by panelhost
//   panel.cfg.YYYYMMDD-HHMMSS.bak   the panel before each later change,
//   panel.cfg.YYYYMMDD-HHMMSS_2.bak a second of the same second; in name
//                                   order, oldest first. The newest few are
//                                   kept (DEFAULT_KEPT_BACKUPS, or
//                                   install's --keep-backups N), older ones
//                                   removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace panelhost::install {

constexpr int DEFAULT_KEPT_BACKUPS = 5;

std::string original_backup_path(const std::string& path);
// The backup the next change makes: the original one while there is none,
// else a dated name not taken yet.
std::string backup_path(const std::string& path);
// The dated backups of PATH, oldest first.
std::vector<std::string> dated_backups(const std::string& path);
// Removes all but the newest `keep` dated backups.
void prune_backups(const std::string& path, int keep);

struct PanelWrite {
  std::string error;   // "" when written
  std::string backup;  // the backup's path
};

// `read` is what was read from PATH; the backup (at `backup`) is removed
// again when the write is refused. `before_replace` runs before the check
// (tests).
PanelWrite replace_panel_file(const std::string& path, const std::string& read,
                              const std::string& bytes, const std::string& backup,
                              const std::function<void()>& before_replace);

}  // namespace panelhost::install

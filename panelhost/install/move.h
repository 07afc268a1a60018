// Gauges moved and resized on a panel: their lines of panel.cfg given new
// numbers in place, with install's care for the user's file (the panel's
// lock, a dated backup, the new file through a temporary file and a rename,
// refused when the file is not the one that was read).
//
// Of the numbers, only those panel.cfg could not hold are refused: a place
// or a size out of the range install's --at and --size take (X, Y -65535
// to 65535; W, H 1 to 65535). A gauge moved outside its window, or over
// another, is written as asked: whoever asks (the live page) shows it, as
// doctor's rules say it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel_write.h"

namespace panelhost::install {

// One gauge line of the panel file given new numbers: the line as
// read_panel_file numbers it (1-based, GaugeLine::line), and the place and
// size it is to have. Each number given replaces the line's; a width or
// height not given stays as the line has it (none, when it has none). Only
// the numbers change on that line: key, module!gauge, spacing, comment,
// line end and every other byte of the file stay.
struct GaugeMove {
  int line = 0;
  int x = 0, y = 0;
  std::optional<int> width, height;
};

struct MoveRequest {
  std::string panel_cfg;         // the file the server was started with
  std::string read_fingerprint;  // fingerprint() of the bytes the page was shown; "" = do not check
  std::vector<GaugeMove> moves;
  bool dry_run = false;  // say what would change, write nothing
  int keep_backups = DEFAULT_KEPT_BACKUPS;
};

struct MoveOutcome {
  int status = 0;        // 0 written, or nothing to write; 2 refused (nothing written)
  std::string diff;      // the unified diff install --dry-run prints ("" when nothing changes)
  bool written = false;  // false for a dry run, a refusal, or no change
  bool changed_since_read = false;  // refused because the file is not the one read
  std::string message;              // one line: what was done or why refused
  std::string fingerprint;          // of the file as it is after the call (read back after a write)
  std::string backup;               // the backup written, "" when none
};

// Refused (status 2, nothing written): a line number that is not a gauge
// line of the file, a place or size not a whole number in range, a file
// changed since read, the lock held by another run past its wait, an
// install or uninstall of the panel cut short and not run again yet, any
// write error. A move that gives the line the numbers it already has
// changes nothing; a save with no change writes nothing (no backup either).
MoveOutcome move_gauges(const MoveRequest& request);

}  // namespace panelhost::install

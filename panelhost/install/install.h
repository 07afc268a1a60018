// install and uninstall: a gauge module put into a simulator and onto one
// window of an aircraft's panel, and taken out again.
//
// One run at a time changes a panel: each takes the panel's lock (see
// PanelLock) and finishes or takes back what a run cut short left (its
// record in the state "installing" or "removing", its temporary files)
// before it does its own.
//
// install copies the module to SIM\Gauges and the sound to SIM\sound, and
// adds one gauge line, with the window's next free number, at the end of
// the window's section of AIRCRAFT\panel\panel.cfg; every other byte of the
// file stays as it was. It checks everything before it writes anything, so
// a refusal leaves every file as it was; it writes a dated backup of
// panel.cfg first, and the new panel.cfg through a temporary file and a
// rename. uninstall takes out what the record install left says it added,
// and deletes no file that is not, byte for byte, the one install put there.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace panelhost::install {

struct InstallRequest {
  std::string module;  // FILE.gau
  std::string gauge;   // the module's gauge the line places; its first when empty
  std::string sim;
  std::string aircraft;
  int window = -1;
  int x = 0, y = 0;
  std::optional<int> width, height;
  std::string sound;  // a .wav to copy, or "" for none
  bool dry_run = false;
  bool force = false;  // place the gauge even where it is not inside its window
  int keep_backups = 5;
  // Runs once panel.cfg has been read and before its new version replaces
  // it; a test changes the file here.
  std::function<void()> before_replace;
};

struct UninstallRequest {
  std::string module;
  std::string sim;
  std::string aircraft;
  std::function<void()> before_replace;
  // Take out this module's gauge lines even where they are no longer the
  // line install wrote (moved, renumbered, changed).
  bool force = false;
  int keep_backups = 5;
};

// Exit codes: 0 done, or nothing to do (said on `out`); 1 (uninstall) not
// all done, on purpose: a file kept because a gauge line still uses it, or
// a line of the module found changed and left without --force; 2 refused,
// one line on `err` naming why, nothing written.
int run_install(const InstallRequest& request, std::ostream& out, std::ostream& err);
int run_uninstall(const UninstallRequest& request, std::ostream& out, std::ostream& err);

// Where the panel system looks for an aircraft's panel file.
std::string panel_cfg_path(const std::string& aircraft);

}  // namespace panelhost::install

// The file operations install and uninstall make on a user's folders, each
// either done whole or not at all: a file is written whole, through
// support/whole_file.h's temporary file beside it, so a crash at any moment
// leaves the old file or the new one; a change is made under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/system_error.h"
#include "support/whole_file.h"

namespace panelhost::install {

// DIR joined with NAME by the separator DIR already uses: '\' where it
// holds one, else '/', which Windows takes as well.
std::string join(const std::string& dir, const std::string& name);
// "C:\a\b.gau" -> "b.gau"; "b" -> "b".
std::string file_name(const std::string& path);
// "b.gau" -> "b"
std::string stem(const std::string& name);

// Two file names the same as Windows compares them: without case.
bool same_file_name(const std::string& a, const std::string& b);
// The files of a folder (not its folders), by name; none when it cannot
// be read.
std::vector<std::string> list_files(const std::string& dir);
// DIR's file named NAME as Windows compares names, with its name as the
// folder has it.
std::optional<std::string> find_file(const std::string& dir, const std::string& name);

// The folders of a folder, by name, "." and ".." left out.
std::vector<std::string> list_directories(const std::string& dir);
// PATH made whole from the current folder: "sim\\x" -> "C:\\work\\sim\\x".
std::string full_path(const std::string& path);
// Whether PATH is DIR or lies inside it, both made whole, without case.
bool is_inside(const std::string& dir, const std::string& path);
// The file a path names once every link on the way is followed: the file
// itself for one that is no link. PATH itself when it cannot be opened.
std::string real_path(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_read_only(const std::string& path);
// Makes DIR if it is not there; false when it cannot.
bool make_directory(const std::string& dir);

// A fingerprint of a file's bytes (64-bit FNV-1a, in hex), to know a file
// as the one install put there.
std::string fingerprint(const std::string& bytes);

// Text for the user as UTF-8: kept as it is when it is UTF-8 already (a
// panel file's names may be), else read in the system's code page, in
// which the program gets its paths.
std::string as_utf8(const std::string& text);

// A test hook, read from the environment:
// PANELHOST_HOLD_BEFORE_RENAME=PATH makes a run that is about to put a new
// panel file in place write PATH.held, then wait until PATH is there.
void hold_before_rename();

// Removes a file; "" when done, else why not.
std::string remove_file(const std::string& path);

// One change at a time to a panel file: PANEL.panelhost-lock beside it, held
// open with no sharing for as long as the lock is kept and removed when it
// is let go (by the system, too, when the process ends anyhow). The panel
// system's own readers never open it, and it does not keep them from
// reading the panel file.
class PanelLock {
 public:
  // Waits up to `wait_ms` for another run to let go. "" when taken, else why
  // not: "another install of this panel is running (...)".
  std::string take(const std::string& panel_file, unsigned wait_ms);
  ~PanelLock();
  PanelLock() = default;
  PanelLock(const PanelLock&) = delete;
  PanelLock& operator=(const PanelLock&) = delete;

 private:
  void* handle_ = nullptr;
};
std::string lock_path(const std::string& panel_file);
// How long a run waits for another run changing the same panel to let go.
constexpr unsigned PANEL_LOCK_WAIT_MS = 5000;

// "20261219-052604": the local time, for a backup's name.
std::string time_stamp();

}  // namespace panelhost::install

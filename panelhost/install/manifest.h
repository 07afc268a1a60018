// What install added to a simulator and an aircraft, kept beside the
// aircraft's panel.cfg (panel/NAME.panelhost-install, for module NAME.gau)
// so that uninstall takes out exactly that: the gauge line in its window's
// section, and the files it copied, each known by its fingerprint.
//
// The record is written before anything else is changed, and names what is
// about to be: a run cut short leaves a record in the state "installing" or
// "removing", and the next run finishes it or takes it back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace panelhost::install {

struct AddedFile {
  std::string path;  // from the simulator's folder: "Gauges\NAME.gau"
  std::string fingerprint;
  // false: it was there already, as the same bytes another aircraft's
  // install put there; it is shared, and still removed once nothing uses it.
  bool copied = true;
};

enum class RecordState { installed, installing, removing };

struct Manifest {
  RecordState state = RecordState::installed;
  std::string mark;     // the run that wrote it (its temporary files' mark)
  std::string section;  // "Window01"
  std::string line;     // the gauge line's text, without its line end
  std::string backup;   // the backup of panel.cfg made before, its file name
  // The panel file's fingerprint before and after the change under way.
  std::string before, after;
  std::vector<AddedFile> files;
};

std::string manifest_path(const std::string& panel_dir, const std::string& module_stem);

std::string write_manifest_text(const Manifest& m);
// Nothing when the text is not one write_manifest_text wrote.
std::optional<Manifest> read_manifest_text(const std::string& text);

}  // namespace panelhost::install

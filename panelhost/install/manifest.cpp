/*
 * Turns an install record into lines of text and back. The writer puts a fixed heading first, then
 * a key and a value on each line; the reader demands that heading, splits each later line at its
 * first space and gives up on the whole text at the first thing it does not know. A key added to
 * the writer must therefore be added to the reader too, or the record comes back as nothing.
 */
#include "manifest.h"

#include "files.h"

namespace panelhost::install {
namespace {
const char HEADING[] = "# panelhost install: what it added here; panelhost uninstall takes it out";

const char* state_name(RecordState s) {
  return s == RecordState::installing ? "installing"
         : s == RecordState::removing ? "removing"
                                      : "installed";
}
}  // namespace

std::string manifest_path(const std::string& panel_dir, const std::string& module_stem) {
  return join(panel_dir, module_stem + ".panelhost-install");
}

std::string write_manifest_text(const Manifest& m) {
  std::string text = std::string(HEADING) + "\n";
  text += std::string("state ") + state_name(m.state) + "\n";
  // An empty mark, before or after is left out, and the reader then leaves that field empty.
  if (!m.mark.empty()) text += "mark " + m.mark + "\n";
  text += "section " + m.section + "\n";
  text += "line " + m.line + "\n";
  text += "backup " + m.backup + "\n";
  if (!m.before.empty()) text += "before " + m.before + "\n";
  if (!m.after.empty()) text += "after " + m.after + "\n";
  // The fingerprint goes before the path because the reader splits at the first space: in "file
  // ab12 Gauges\My Gauge.gau" the path keeps its own space.
  for (const AddedFile& f : m.files)
    text += std::string(f.copied ? "file " : "shared ") + f.fingerprint + " " + f.path + "\n";
  return text;
}

std::optional<Manifest> read_manifest_text(const std::string& text) {
  Manifest m;
  size_t pos = 0;
  bool headed = false;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    // A last line without its line end counts as cut off, so a shortened value is not taken for a
    // whole one.
    if (lf == std::string::npos) return std::nullopt;
    std::string line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (!headed) {
      if (line != HEADING) return std::nullopt;
      headed = true;
      continue;
    }
    size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "state") {
      if (value == "installed")
        m.state = RecordState::installed;
      else if (value == "installing")
        m.state = RecordState::installing;
      else if (value == "removing")
        m.state = RecordState::removing;
      else
        return std::nullopt;
    } else if (key == "mark") {
      m.mark = value;
    } else if (key == "section") {
      m.section = value;
    } else if (key == "line") {
      m.line = value;
    } else if (key == "backup") {
      m.backup = value;
    } else if (key == "before") {
      m.before = value;
    } else if (key == "after") {
      m.after = value;
    } else if (key == "file" || key == "shared") {
      size_t gap = value.find(' ');
      if (gap == std::string::npos) return std::nullopt;
      m.files.push_back({value.substr(gap + 1), value.substr(0, gap), key == "file"});
    } else {
      return std::nullopt;
    }
  }
  // Empty text never enters the loop and is refused here. A missing state line is not: the state
  // stays installed.
  if (!headed || m.section.empty() || m.line.empty()) return std::nullopt;
  return m;
}

}  // namespace panelhost::install

#include "manifest.h"

#include "files.h"

namespace panelhost::install {
namespace {
const char HEADING[] = "# panelhost install: what it added here; panelhost uninstall takes it out";
}

std::string manifest_path(const std::string& panel_dir, const std::string& module_stem) {
  return join(panel_dir, module_stem + ".panelhost-install");
}

std::string write_manifest_text(const Manifest& m) {
  std::string text = std::string(HEADING) + "\n";
  text += "section " + m.section + "\n";
  text += "line " + m.line + "\n";
  text += "backup " + m.backup + "\n";
  for (const AddedFile& f : m.files) text += "file " + f.fingerprint + " " + f.path + "\n";
  return text;
}

std::optional<Manifest> read_manifest_text(const std::string& text) {
  Manifest m;
  size_t pos = 0;
  bool headed = false;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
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
    if (key == "section") {
      m.section = value;
    } else if (key == "line") {
      m.line = value;
    } else if (key == "backup") {
      m.backup = value;
    } else if (key == "file") {
      size_t gap = value.find(' ');
      if (gap == std::string::npos) return std::nullopt;
      m.files.push_back({value.substr(gap + 1), value.substr(0, gap)});
    } else {
      return std::nullopt;
    }
  }
  if (!headed || m.section.empty() || m.line.empty()) return std::nullopt;
  return m;
}

}  // namespace panelhost::install

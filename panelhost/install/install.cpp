#include "install.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/module_image.h"
#include "files.h"
#include "manifest.h"
#include "module_names.h"
#include "panel_write.h"
#include "panelcfg/edit.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "support/host_error.h"

namespace panelhost::install {
namespace {

// A refusal: one line, and nothing written.
struct Refused {
  std::string why;
};

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string read_or_refuse(const std::string& path, const char* what) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) throw Refused{std::string("cannot read ") + what + " " + path};
  return *bytes;
}

// A file to copy into the simulator's folder: from, to (from the
// simulator's folder), and whether it is there already, the same.
struct Copy {
  std::string from;
  std::string folder;  // "Gauges"
  std::string name;
  std::string bytes;
  bool present = false;
  std::string relative() const { return folder + "\\" + name; }
  std::string target(const std::string& sim) const { return join(join(sim, folder), name); }
};

Copy plan_copy(const std::string& sim, const std::string& from, const char* folder,
               const char* what) {
  Copy c{from, folder, file_name(from), read_or_refuse(from, what)};
  std::string to = join(join(sim, folder), c.name);
  if (std::optional<std::string> there = read_file(to)) {
    if (*there != c.bytes)
      throw Refused{to + " is there already and differs from " + from +
                    "; remove it, or uninstall what put it there, first"};
    c.present = true;
  }
  return c;
}

std::string gauge_line_text(const std::string& key, const std::string& module,
                            const std::string& gauge, const InstallRequest& r) {
  std::string text =
      key + "=" + module + "!" + gauge + ", " + std::to_string(r.x) + ", " + std::to_string(r.y);
  if (r.width) text += ", " + std::to_string(*r.width) + ", " + std::to_string(*r.height);
  return text;
}

int install(const InstallRequest& r, std::ostream& out) {
  if (!is_directory(r.sim)) throw Refused{"no simulator folder " + r.sim};
  if (!is_directory(r.aircraft)) throw Refused{"no aircraft folder " + r.aircraft};
  const std::string cfg_path = panel_cfg_path(r.aircraft);
  const std::string panel_dir = join(r.aircraft, "panel");
  const std::string module_file = file_name(r.module);
  const std::string module = stem(module_file);

  std::vector<std::string> gauges;
  try {
    gauges = gauge_names(r.module);
  } catch (const HostError& e) {
    throw Refused{e.what()};
  }
  // The gauge the line places: the one asked for, else the module's first.
  std::string gauge = gauges[0];
  if (!r.gauge.empty()) {
    if (std::find(gauges.begin(), gauges.end(), r.gauge) == gauges.end()) {
      std::vector<GaugeEntry> entries;
      for (const std::string& n : gauges) entries.push_back({nullptr, n});
      throw Refused{r.module + ": " + no_gauge_named(r.gauge, entries)};
    }
    gauge = r.gauge;
  }
  const std::string original = read_or_refuse(cfg_path, "the panel file");
  const panelcfg::PanelFile file = panelcfg::read_panel_file(original);
  const std::string section = panelcfg::window_section_name(r.window);
  std::vector<const panelcfg::Window*> windows = file.find_windows(r.window);
  if (windows.empty()) throw Refused{cfg_path + " has no [" + section + "] section"};
  if (windows.size() > 1)
    throw Refused{cfg_path + " has [" + section + "] twice (lines " +
                  std::to_string(windows[0]->line) + " and " + std::to_string(windows[1]->line) +
                  "), so which window is meant is not certain"};
  const panelcfg::Window& window = *windows[0];

  std::vector<Copy> copies = {plan_copy(r.sim, r.module, "Gauges", "the module")};
  if (!r.sound.empty()) copies.push_back(plan_copy(r.sim, r.sound, "sound", "the sound"));
  // A file a second install would copy: one the first did not (a sound not
  // given then), or one gone since.
  auto missing = [&]() -> std::string {
    for (const Copy& c : copies)
      if (!c.present) return c.target(r.sim);
    return "";
  };

  // Installed already: by panelhost (its record), or by hand (a line that
  // places this module's gauge in the window). Files of the same name with
  // other bytes were refused above.
  const std::string record_path = manifest_path(panel_dir, module);
  if (std::optional<std::string> text = read_file(record_path)) {
    std::optional<Manifest> m = read_manifest_text(*text);
    if (!m) throw Refused{record_path + " is not a record panelhost install wrote"};
    if (!panelcfg::remove_line(original, m->section, m->line))
      throw Refused{record_path + " records an install whose gauge line is no longer in " +
                    cfg_path + "; uninstall first"};
    std::string key = m->line.substr(0, m->line.find('='));
    if (panelcfg::window_number(m->section) != r.window ||
        m->line != gauge_line_text(key, module, gauge, r))
      throw Refused{module + " is installed already, in [" + m->section + "] as " + m->line +
                    "; uninstall it first to place it elsewhere"};
    if (std::string gone = missing(); !gone.empty())
      throw Refused{module + " is installed already, but without " + gone +
                    "; uninstall it first to install it again"};
    out << module << " is installed already, in [" << m->section << "] as " << m->line
        << "; nothing changed\n";
    return EXIT_HELD;
  }
  for (const panelcfg::GaugeLine& g : window.gauges) {
    if (same_name(g.module, module) && same_name(g.gauge, gauge)) {
      if (std::string gone = missing(); !gone.empty())
        throw Refused{cfg_path + " line " + std::to_string(g.line) + " places " + g.module + "!" +
                      g.gauge + " already, and " + gone +
                      " is not there; copy it there, or take the line out, first"};
      out << cfg_path << " line " << g.line << " places " << g.module << "!" << g.gauge << " in ["
          << window.section << "] already; nothing changed\n";
      return EXIT_HELD;
    }
  }

  const std::string line =
      gauge_line_text(panelcfg::gauge_key(panelcfg::next_gauge_number(window)), module, gauge, r);
  const std::string changed = panelcfg::insert_line(original, file, window, line);

  if (r.dry_run) {
    for (const Copy& c : copies)
      out << (c.present ? "would keep " : "would copy ") << c.from << " "
          << (c.present ? "already at " : "to ") << c.target(r.sim) << "\n";
    out << panelcfg::unified_diff(cfg_path, cfg_path, original, changed);
    return EXIT_HELD;
  }
  if (is_read_only(cfg_path)) throw Refused{cfg_path + " is read-only; nothing written"};

  // Everything that can be checked is; now the files, then the record of
  // them, then panel.cfg. A refusal at the end takes the others back out.
  Manifest m{window.section, line, "", {}};
  std::vector<std::string> written;
  auto undo = [&] {
    for (auto p = written.rbegin(); p != written.rend(); ++p) remove_file(*p);
  };
  for (const Copy& c : copies) {
    if (c.present) continue;
    std::string folder = join(r.sim, c.folder);
    std::string to = c.target(r.sim);
    std::string why = make_directory(folder)
                          ? write_whole(to, c.bytes, false)
                          : "cannot make the folder " + folder + ": " + last_error_text();
    if (!why.empty()) {
      undo();
      throw Refused{why};
    }
    written.push_back(to);
    m.files.push_back({c.relative(), fingerprint(c.bytes)});
  }
  m.backup = file_name(backup_path(cfg_path));
  if (std::string why = write_whole(record_path, write_manifest_text(m), false); !why.empty()) {
    undo();
    throw Refused{why};
  }
  written.push_back(record_path);
  PanelWrite w = replace_panel_file(cfg_path, original, changed, r.before_replace);
  if (!w.error.empty()) {
    undo();
    throw Refused{w.error};
  }
  if (file_name(w.backup) != m.backup) {  // a backup of the same second appeared meanwhile
    m.backup = file_name(w.backup);
    write_whole(record_path, write_manifest_text(m), true);
  }
  for (const Copy& c : copies)
    out << (c.present ? "kept " : "copied ") << c.from << (c.present ? ", already at " : " to ")
        << c.target(r.sim) << "\n";
  out << "added to [" << window.section << "] of " << cfg_path << ": " << line << "\n";
  out << "the panel file as it was: " << w.backup << "\n";
  return EXIT_HELD;
}

int uninstall(const UninstallRequest& r, std::ostream& out) {
  if (!is_directory(r.sim)) throw Refused{"no simulator folder " + r.sim};
  if (!is_directory(r.aircraft)) throw Refused{"no aircraft folder " + r.aircraft};
  const std::string cfg_path = panel_cfg_path(r.aircraft);
  const std::string module = stem(file_name(r.module));
  const std::string record_path = manifest_path(join(r.aircraft, "panel"), module);
  std::optional<std::string> text = read_file(record_path);
  if (!text) {
    out << "no record of an install of " << module << " here (" << record_path
        << "); nothing changed\n";
    return EXIT_HELD;
  }
  std::optional<Manifest> m = read_manifest_text(*text);
  if (!m) throw Refused{record_path + " is not a record panelhost install wrote"};

  const std::string original = read_or_refuse(cfg_path, "the panel file");
  std::optional<std::string> changed = panelcfg::remove_line(original, m->section, m->line);
  if (changed) {
    if (is_read_only(cfg_path)) throw Refused{cfg_path + " is read-only; nothing written"};
    PanelWrite w = replace_panel_file(cfg_path, original, *changed, r.before_replace);
    if (!w.error.empty()) throw Refused{w.error};
    out << "took out of [" << m->section << "] of " << cfg_path << ": " << m->line << "\n";
    out << "the panel file as it was: " << w.backup << "\n";
  } else {
    out << "the line install added to [" << m->section << "] is no longer in " << cfg_path
        << "; the panel file left as it is\n";
  }
  for (const AddedFile& f : m->files) {
    std::string path = r.sim;
    for (size_t from = 0, to; from <= f.path.size(); from = to + 1) {
      to = std::min(f.path.find('\\', from), f.path.size());
      path = join(path, f.path.substr(from, to - from));
    }
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) {
      out << path << " is gone already\n";
    } else if (fingerprint(*bytes) != f.fingerprint) {
      out << path << " changed since install put it there; left in place\n";
    } else if (std::string why = remove_file(path); !why.empty()) {
      out << why << "; left in place\n";
    } else {
      out << "removed " << path << "\n";
    }
  }
  remove_file(record_path);
  return EXIT_HELD;
}

}  // namespace

std::string panel_cfg_path(const std::string& aircraft) {
  return join(join(aircraft, "panel"), "panel.cfg");
}

int run_install(const InstallRequest& request, std::ostream& out, std::ostream& err) {
  try {
    return install(request, out);
  } catch (const Refused& r) {
    err << "panelhost: install: " << r.why << "\n";
    return EXIT_CANNOT_RUN;
  }
}

int run_uninstall(const UninstallRequest& request, std::ostream& out, std::ostream& err) {
  try {
    return uninstall(request, out);
  } catch (const Refused& r) {
    err << "panelhost: uninstall: " << r.why << "\n";
    return EXIT_CANNOT_RUN;
  }
}

}  // namespace panelhost::install

#include "install.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "files.h"
#include "manifest.h"
#include "panel_write.h"
#include "panelcfg/edit.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "placement.h"
#include "support/error_exit.h"
#include "support/host_error.h"
#include "support/module_names.h"
#include "support/pe_file.h"

namespace panelhost::install {
namespace {

// A refusal: one line, and nothing written.
struct Refused : CommandError {
  using CommandError::CommandError;
};

const char OUT_OF_MEMORY[] = "not enough memory to read the panel file; nothing changed";

bool same_name(const std::string& a, const std::string& b) { return same_file_name(a, b); }

std::string read_or_refuse(const std::string& path, const char* what) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes)
    throw Refused{std::string("cannot read ") + what + " " + path + ": " + last_error_text()};
  return *bytes;
}

// A path from the simulator's folder, "Gauges\NAME.gau", made whole.
std::string in_sim(const std::string& sim, const std::string& relative) {
  std::string path = sim;
  for (size_t from = 0, to; from <= relative.size(); from = to + 1) {
    to = std::min(relative.find('\\', from), relative.size());
    path = join(path, relative.substr(from, to - from));
  }
  return path;
}

// The aircraft's panel file: where the aircraft names it, and where it is
// once a link is followed. The record stays in the aircraft's panel folder;
// the lock, the backups and the temporary file go beside the file itself,
// so that the link is kept and the file it points to is the one changed.
struct Panel {
  std::string cfg;   // AIRCRAFT\panel\panel.cfg
  std::string real;  // the file that is read and replaced
  std::string dir;   // AIRCRAFT\panel
  std::string real_dir() const { return real.substr(0, real.size() - file_name(real).size()); }
};

Panel panel_of(const std::string& aircraft) {
  Panel p;
  p.dir = join(aircraft, "panel");
  p.cfg = panel_cfg_path(aircraft);
  p.real = real_path(p.cfg);
  return p;
}

void check_folders(const std::string& sim, const std::string& aircraft, bool need_gauges) {
  if (!is_directory(sim)) throw Refused{"no simulator folder " + sim};
  if (need_gauges && !is_directory(join(sim, "Gauges")))
    throw Refused{sim + " has no Gauges folder, so it is not a simulator's folder"};
  if (!is_directory(aircraft)) throw Refused{"no aircraft folder " + aircraft};
  if (!is_inside(sim, aircraft))
    throw Refused{"the aircraft folder " + aircraft + " is not inside the simulator folder " + sim};
}

std::string gauge_line_text(const std::string& key, const std::string& module,
                            const std::string& gauge, int x, int y, std::optional<int> width,
                            std::optional<int> height) {
  std::string text =
      key + "=" + module + "!" + gauge + ", " + std::to_string(x) + ", " + std::to_string(y);
  if (width) text += ", " + std::to_string(*width) + ", " + std::to_string(*height);
  return text;
}

// A gauge line's text read as the panel file's reader reads it.
std::optional<panelcfg::GaugeLine> read_gauge_line(const std::string& text) {
  panelcfg::PanelFile f = panelcfg::read_panel_file("[Window00]\n" + text + "\n");
  if (f.windows.size() != 1 || f.windows[0].gauges.size() != 1) return std::nullopt;
  return f.windows[0].gauges[0];
}

bool is_hex(const std::string& s, size_t size) {
  return s.size() == size && std::all_of(s.begin(), s.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

// A plain file name: no folder, no drive, no "." or "..", no control bytes.
bool plain_name(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (char c : n)
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Why a record is not one install wrote for MODULE, "" when it is: every
// path inside the simulator's folder and one install copies, the line one
// install writes for this module, every file with a fingerprint.
std::string record_fault(const Manifest& m, const std::string& module) {
  if (panelcfg::window_number(m.section) < 0 || !plain_name(m.section) ||
      m.section.find_first_of("[]=") != std::string::npos)
    return "its section, " + m.section + ", is not a window's";
  std::optional<panelcfg::GaugeLine> g = read_gauge_line(m.line);
  if (!g || !g->problem.empty() || g->number < 0) return "its line is not a gauge line: " + m.line;
  if (!same_name(g->module, module)) return "its line places another module: " + m.line;
  if (gauge_line_text(g->key, g->module, g->gauge, *g->x, *g->y, g->width, g->height) != m.line)
    return "its line is not one install writes: " + m.line;
  if (!m.backup.empty() && (!plain_name(m.backup) || m.backup.size() < 5 ||
                            !same_name(m.backup.substr(m.backup.size() - 4), ".bak")))
    return "its backup, " + m.backup + ", is not a backup's name";
  if (!m.mark.empty() && m.mark.find_first_not_of("0123456789abcdef-") != std::string::npos)
    return "its mark, " + m.mark + ", is not a run's";
  for (const std::string& f : {m.before, m.after})
    if (!f.empty() && !is_hex(f, 16)) return "a fingerprint, " + f + ", is not one";
  for (const AddedFile& f : m.files) {
    if (!is_hex(f.fingerprint, 16)) return "the file " + f.path + " has no fingerprint";
    size_t sep = f.path.find('\\');
    std::string folder = f.path.substr(0, sep);
    std::string name = sep == std::string::npos ? "" : f.path.substr(sep + 1);
    bool ok = sep != std::string::npos && plain_name(name) &&
              ((same_name(folder, "Gauges") && same_name(name, module + ".gau")) ||
               (same_name(folder, "sound") && name.size() > 4 &&
                same_name(name.substr(name.size() - 4), ".wav")));
    if (!ok)
      return "it names " + f.path + ", which is not a file install copies for " + module +
             " (Gauges\\" + module + ".gau or sound\\NAME.wav)";
  }
  return "";
}

Manifest read_record(const std::string& path, const std::string& text, const std::string& module) {
  std::optional<Manifest> m = read_manifest_text(text);
  if (!m) throw Refused{path + " is not a record panelhost install wrote; nothing changed"};
  if (std::string why = record_fault(*m, module); !why.empty())
    throw Refused{path + " is not a record install wrote for " + module + ": " + why +
                  "; nothing changed"};
  return *m;
}

// A gauge line the simulator can see: its panel file and line.
struct Use {
  std::string file;
  int line = 0;
  std::string text;
};

// Every panel.cfg under the simulator's SimObjects folder, where aircraft
// are: SimObjects\KIND\AIRCRAFT\panel*\panel.cfg, and deeper.
void find_panel_files(const std::string& dir, int depth, std::vector<std::string>& found) {
  if (depth > 6) return;
  for (const std::string& n : list_files(dir))
    if (same_name(n, "panel.cfg")) found.push_back(join(dir, n));
  for (const std::string& d : list_directories(dir))
    find_panel_files(join(dir, d), depth + 1, found);
}

// What still uses a module in the simulator: the gauge lines that name it in
// every aircraft's panel file (this aircraft's as `own_bytes`), and the
// records of other aircraft's installs that name the file. `unread` gets
// the panel files that could not be read, which may use it too.
struct Users {
  std::vector<Use> lines;
  std::vector<std::string> records;  // other aircraft's records naming the file
  std::vector<std::string> unread;
};

void add_lines(const std::string& file, const std::string& bytes, const std::string& module,
               std::vector<Use>& uses) {
  panelcfg::PanelFile f = panelcfg::read_panel_file(bytes);
  std::vector<panelcfg::Line> lines = panelcfg::split_lines(bytes);
  for (const panelcfg::Window& w : f.windows)
    for (const panelcfg::GaugeLine& g : w.gauges)
      if (same_name(g.module, module)) {
        const panelcfg::Line& l = lines[size_t(g.line - 1)];
        uses.push_back({file, g.line, bytes.substr(l.begin, l.end - l.begin)});
      }
}

Users users_of(const std::string& sim, const Panel& own, const std::string& own_bytes,
               const std::string& module, const std::string& relative) {
  Users u;
  std::vector<std::string> panels;
  find_panel_files(join(sim, "SimObjects"), 0, panels);
  add_lines(own.cfg, own_bytes, module, u.lines);
  const std::string own_record = full_path(manifest_path(own.dir, module));
  for (const std::string& p : panels) {
    std::string dir = p.substr(0, p.size() - file_name(p).size());
    std::string record = manifest_path(dir.empty() ? "." : dir, module);
    if (!same_name(full_path(record), own_record)) {
      if (std::optional<std::string> text = read_file(record)) {
        std::optional<Manifest> m = read_manifest_text(*text);
        if (m)
          for (const AddedFile& f : m->files)
            if (same_name(f.path, relative)) u.records.push_back(record);
      }
    }
    if (same_name(full_path(p), full_path(own.cfg)) || same_name(real_path(p), own.real)) continue;
    if (std::optional<std::string> bytes = read_file(p))
      add_lines(p, *bytes, module, u.lines);
    else
      u.unread.push_back(p);
  }
  return u;
}

std::string users_text(const Users& u) {
  std::string text;
  size_t shown = 0;
  for (const Use& l : u.lines) {
    if (shown++ < 3)
      text +=
          (text.empty() ? "" : "; ") + l.file + " line " + std::to_string(l.line) + ": " + l.text;
  }
  if (u.lines.size() > 3) text += "; and " + std::to_string(u.lines.size() - 3) + " more lines";
  for (const std::string& r : u.records)
    text += (text.empty() ? "" : "; ") + std::string("the install recorded in ") + r;
  for (const std::string& p : u.unread)
    text += (text.empty() ? "" : "; ") + p + ", which cannot be read (" + "it may use it)";
  return text;
}

bool in_use(const Users& u) { return !u.lines.empty() || !u.records.empty() || !u.unread.empty(); }

// Removes what the record names that is, byte for byte, what install put
// there and that nothing else uses. Returns whether it kept any in use.
bool remove_files(const std::string& sim, const Panel& panel, const std::string& panel_bytes,
                  const std::string& module, const Manifest& m, std::ostream& out) {
  bool kept = false;
  for (const AddedFile& f : m.files) {
    std::string path = in_sim(sim, f.path);
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) {
      out << path << " is gone already\n";
      continue;
    }
    if (fingerprint(*bytes) != f.fingerprint) {
      out << path << " changed since install put it there; left in place\n";
      continue;
    }
    Users u = users_of(sim, panel, panel_bytes, module, f.path);
    if (in_use(u)) {
      out << path << " is still used, so it stays: " << users_text(u) << "\n";
      kept = true;
    } else if (std::string why = remove_file(path); !why.empty()) {
      out << why << "; left in place\n";
      kept = true;
    } else {
      out << "removed " << path << "\n";
    }
  }
  return kept;
}

// Temporary files a run cut short left: any in the panel's folders, which
// only a run holding this panel's lock writes; in the simulator's, those
// the record says its run wrote.
void remove_litter(const Panel& p, const std::string& sim, std::ostream& out) {
  for (const std::string& dir : {p.dir, p.real_dir()})
    for (const std::string& n : list_files(dir.empty() ? "." : dir))
      if (is_temp_name(n) && remove_file(join(dir, n)).empty())
        out << "removed " << join(dir, n) << ", a temporary file a run cut short left\n";
  for (const std::string& n : list_files(p.dir)) {
    const std::string ext = ".panelhost-install";
    if (n.size() <= ext.size() || !same_name(n.substr(n.size() - ext.size()), ext)) continue;
    std::optional<std::string> text = read_file(join(p.dir, n));
    std::optional<Manifest> m = text ? read_manifest_text(*text) : std::nullopt;
    if (!m || m->mark.empty()) continue;
    for (const AddedFile& f : m->files) {
      if (!plain_name(file_name(f.path))) continue;
      std::string temp = temp_beside(in_sim(sim, f.path), m->mark);
      if (exists(temp) && remove_file(temp).empty())
        out << "removed " << temp << ", a temporary file a run cut short left\n";
    }
  }
}

void write_record(const std::string& path, const Manifest& m) {
  if (std::string why = write_whole(path, write_manifest_text(m), true, nullptr, "install record");
      !why.empty())
    throw Refused{why};
}

// A record a run cut short left, finished or taken back: an install whose
// panel file has its line is finished, one whose has not is taken back; an
// uninstall whose panel file was changed is finished, one whose was not is
// taken back.
void recover(const std::string& sim, const Panel& panel, const std::string& module,
             const std::string& record_path, Manifest m, std::ostream& out) {
  const std::string now = read_or_refuse(panel.real, "the panel file");
  const std::string fp = fingerprint(now);
  const bool has_line = panelcfg::remove_line(now, m.section, m.line).has_value();
  out << "found " << (m.state == RecordState::installing ? "an install" : "an uninstall") << " of "
      << module << " that was cut short (" << record_path << "): ";
  if (m.state == RecordState::installing) {
    if (fp == m.after || has_line) {
      out << "finished it; its line is in " << panel.cfg << "\n";
      m.state = RecordState::installed;
      m.before = m.after = "";
      write_record(record_path, m);
      return;
    }
    out << "took it back\n";
    for (const AddedFile& f : m.files) {
      if (!f.copied) continue;
      std::string path = in_sim(sim, f.path);
      std::optional<std::string> bytes = read_file(path);
      if (bytes && fingerprint(*bytes) == f.fingerprint && remove_file(path).empty())
        out << "removed " << path << ", which it had copied\n";
    }
    std::string backup = join(panel.real_dir().empty() ? "." : panel.real_dir(), m.backup);
    std::optional<std::string> kept = m.backup.empty() ? std::nullopt : read_file(backup);
    if (kept && *kept == now && remove_file(backup).empty())
      out << "removed " << backup << ", the same as the panel file\n";
    if (std::string why = remove_file(record_path); !why.empty()) throw Refused{why};
    return;
  }
  if (fp == m.before && m.before != m.after) {
    out << "took it back; its line is still in " << panel.cfg << "\n";
    std::string backup = join(panel.real_dir().empty() ? "." : panel.real_dir(), m.backup);
    std::optional<std::string> kept = m.backup.empty() ? std::nullopt : read_file(backup);
    if (kept && *kept == now && remove_file(backup).empty())
      out << "removed " << backup << ", the same as the panel file\n";
    m.state = RecordState::installed;
    m.before = m.after = "";
    write_record(record_path, m);
    return;
  }
  out << "finished it\n";
  remove_files(sim, panel, now, module, m, out);
  if (std::string why = remove_file(record_path); !why.empty()) throw Refused{why};
}

// Every record of this panel's folder a run cut short left.
void recover_all(const std::string& sim, const Panel& panel, std::ostream& out) {
  remove_litter(panel, sim, out);
  const std::string ext = ".panelhost-install";
  for (const std::string& n : list_files(panel.dir)) {
    if (n.size() <= ext.size() || !same_name(n.substr(n.size() - ext.size()), ext)) continue;
    std::string path = join(panel.dir, n);
    std::optional<std::string> text = read_file(path);
    std::optional<Manifest> m = text ? read_manifest_text(*text) : std::nullopt;
    if (!m || m->state == RecordState::installed) continue;
    std::string module = n.substr(0, n.size() - ext.size());
    recover(sim, panel, module, path, read_record(path, *text, module), out);
  }
}

// A file to copy into the simulator's folder: from, to (from the
// simulator's folder), and whether it is there already, the same.
struct Copy {
  std::string from;
  std::string folder;  // "Gauges"
  std::string name;
  std::string bytes;
  bool present = false;
  bool shared = false;  // present, as another aircraft's install put it there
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

// Whether another aircraft's record names this file with these bytes.
bool recorded_elsewhere(const std::string& sim, const Panel& own, const std::string& module,
                        const Copy& c) {
  std::vector<std::string> panels;
  find_panel_files(join(sim, "SimObjects"), 0, panels);
  const std::string own_record = full_path(manifest_path(own.dir, module));
  for (const std::string& p : panels) {
    std::string dir = p.substr(0, p.size() - file_name(p).size());
    std::string record = manifest_path(dir.empty() ? "." : dir, module);
    if (same_name(full_path(record), own_record)) continue;
    std::optional<std::string> text = read_file(record);
    std::optional<Manifest> m = text ? read_manifest_text(*text) : std::nullopt;
    if (!m) continue;
    for (const AddedFile& f : m->files)
      if (same_name(f.path, c.relative()) && f.fingerprint == fingerprint(c.bytes)) return true;
  }
  return false;
}

bool is_wav(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

// The module's file is named as the library it holds: the panel system
// loads MODULE.gau for a line naming MODULE, and the library knows itself
// by its own name.
void check_library_name(const std::string& path, const std::string& bytes) {
  PeFile pe = parse_pe(std::vector<uint8_t>(bytes.begin(), bytes.end()), path);
  if (pe.export_library.empty()) return;
  if (!same_name(stem(pe.export_library), stem(file_name(path))))
    throw Refused{path + " holds the library " + pe.export_library + ", so it must be named " +
                  stem(pe.export_library) + ".gau (a copy's name such as \"NAME (1).gau\" " +
                  "does not load as NAME); rename it first"};
}

int install(const InstallRequest& r, std::ostream& out) {
  check_folders(r.sim, r.aircraft, true);
  const Panel panel = panel_of(r.aircraft);
  const std::string module_file = file_name(r.module);
  const std::string module = stem(module_file);

  std::vector<ModuleGauge> gauges;
  try {
    gauges = module_gauges(r.module);
    check_library_name(r.module, read_or_refuse(r.module, "the module"));
  } catch (const HostError& e) {
    throw Refused{e.what()};
  }
  if (!r.sound.empty()) {
    std::string sound = read_or_refuse(r.sound, "the sound");
    if (!is_wav(sound)) throw Refused{r.sound + " is not a WAV file (no RIFF WAVE header)"};
  }

  // The gauge the line places: the one asked for, else the module's first.
  const ModuleGauge* gauge = &gauges[0];
  if (!r.gauge.empty()) {
    auto named = std::find_if(gauges.begin(), gauges.end(),
                              [&](const ModuleGauge& g) { return g.name == r.gauge; });
    if (named == gauges.end()) {
      std::vector<std::string> names;
      for (const ModuleGauge& g : gauges) names.push_back(g.name);
      throw Refused{r.module + ": " + no_gauge_named(r.gauge, names)};
    }
    gauge = &*named;
  }

  PanelLock lock;
  if (!r.dry_run) {
    if (std::string why = lock.take(panel.real, PANEL_LOCK_WAIT_MS); !why.empty())
      throw Refused{why};
    recover_all(r.sim, panel, out);
  }

  const std::string original = read_or_refuse(panel.real, "the panel file");
  const panelcfg::PanelFile file = panelcfg::read_panel_file(original);
  const std::string section = panelcfg::window_section_name(r.window);
  std::vector<const panelcfg::Window*> windows = file.find_windows(r.window);
  if (windows.empty()) throw Refused{panel.cfg + " has no [" + section + "] section"};
  if (windows.size() > 1)
    throw Refused{panel.cfg + " has [" + section + "] twice (lines " +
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
  const std::string record_path = manifest_path(panel.dir, module);
  if (std::optional<std::string> text = read_file(record_path)) {
    Manifest m = read_record(record_path, *text, module);
    if (!panelcfg::remove_line(original, m.section, m.line))
      throw Refused{record_path + " records an install whose gauge line is no longer in " +
                    panel.cfg + " as it wrote it; uninstall first (it says where the line is)"};
    std::string key = m.line.substr(0, m.line.find('='));
    if (panelcfg::window_number(m.section) != r.window ||
        m.line != gauge_line_text(key, module, gauge->name, r.x, r.y, r.width, r.height))
      throw Refused{module + " is installed already, in [" + m.section + "] as " + m.line +
                    "; uninstall it first to place it elsewhere"};
    if (std::string gone = missing(); !gone.empty())
      throw Refused{module + " is installed already, but without " + gone +
                    "; uninstall it first to install it again"};
    out << module << " is installed already, in [" << m.section << "] as " << m.line
        << "; nothing changed\n";
    return EXIT_HELD;
  }
  for (const panelcfg::GaugeLine& g : window.gauges) {
    if (same_name(g.module, module) && same_name(g.gauge, gauge->name)) {
      if (std::string gone = missing(); !gone.empty())
        throw Refused{panel.cfg + " line " + std::to_string(g.line) + " places " + g.module + "!" +
                      g.gauge + " already, and " + gone +
                      " is not there; copy it there, or take the line out, first"};
      out << panel.cfg << " line " << g.line << " places " << g.module << "!" << g.gauge << " in ["
          << window.section << "] already; nothing changed\n";
      return EXIT_HELD;
    }
  }

  if (!r.force) {
    auto size = gauge_size(r.width, r.height, *gauge);
    std::optional<std::pair<int, int>> room = window_size(window, panel.dir);
    if (room && size.first > 0 && size.second > 0) {
      if (std::string why = outside_window(r.x, r.y, size, *room); !why.empty())
        throw Refused{"the gauge at " + std::to_string(r.x) + "," + std::to_string(r.y) + ", " +
                      std::to_string(size.first) + " x " + std::to_string(size.second) +
                      ", is not inside [" + window.section + "], " + std::to_string(room->first) +
                      " x " + std::to_string(room->second) + ": " + why +
                      "; give another --at (or --force to place it there)"};
    }
  }
  const int number = panelcfg::next_gauge_number(window);
  if (number < 0)
    throw Refused{"[" + window.section + "] uses every gauge number the panel system reads (0 to " +
                  std::to_string(panelcfg::MAX_GAUGE_NUMBER) + ")"};
  const std::string line = gauge_line_text(panelcfg::gauge_key(number), module, gauge->name, r.x,
                                           r.y, r.width, r.height);
  const std::string changed = panelcfg::insert_line(original, file, window, line);

  if (r.dry_run) {
    for (const Copy& c : copies)
      out << (c.present ? "would keep " : "would copy ") << c.from << " "
          << (c.present ? "already at " : "to ") << c.target(r.sim) << "\n";
    out << panelcfg::unified_diff(panel.cfg, panel.cfg, original, changed);
    return EXIT_HELD;
  }
  if (is_read_only(panel.real)) throw Refused{panel.cfg + " is read-only; nothing written"};

  // Everything that can be checked is. The record first, naming what is
  // about to be done; then the files; then panel.cfg; then the record says
  // it is done. A refusal on the way takes the others back out.
  Manifest m;
  m.state = RecordState::installing;
  m.mark = run_mark();
  m.section = window.section;
  m.line = line;
  m.backup = file_name(backup_path(panel.real));
  m.before = fingerprint(original);
  m.after = fingerprint(changed);
  for (Copy& c : copies) {
    if (c.present) c.shared = recorded_elsewhere(r.sim, panel, module, c);
    if (!c.present || c.shared) m.files.push_back({c.relative(), fingerprint(c.bytes), !c.present});
  }
  std::vector<std::string> written;
  auto undo = [&] {
    for (auto p = written.rbegin(); p != written.rend(); ++p) remove_file(*p);
  };
  if (std::string why =
          write_whole(record_path, write_manifest_text(m), false, nullptr, "install record");
      !why.empty())
    throw Refused{why};
  written.push_back(record_path);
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
  }
  std::string real_dir = panel.real_dir().empty() ? "." : panel.real_dir();
  PanelWrite w =
      replace_panel_file(panel.real, original, changed, join(real_dir, m.backup), r.before_replace);
  if (!w.error.empty()) {
    undo();
    throw Refused{w.error};
  }
  m.state = RecordState::installed;
  m.before = m.after = "";
  // The panel has its line now: a record that cannot be marked done is said,
  // and the next run, which finds the line, marks it.
  if (std::string why =
          write_whole(record_path, write_manifest_text(m), true, nullptr, "install record");
      !why.empty())
    out << why << "; the next install or uninstall finishes the record\n";
  prune_backups(panel.real, r.keep_backups);
  for (const Copy& c : copies)
    out << (c.present ? "kept " : "copied ") << c.from << (c.present ? ", already at " : " to ")
        << c.target(r.sim) << "\n";
  out << "added to [" << window.section << "] of " << panel.cfg << ": " << line << "\n";
  out << "the panel file as it was: " << w.backup << "\n";
  return EXIT_HELD;
}

int uninstall(const UninstallRequest& r, std::ostream& out) {
  check_folders(r.sim, r.aircraft, false);
  const Panel panel = panel_of(r.aircraft);
  const std::string module = stem(file_name(r.module));
  const std::string record_path = manifest_path(panel.dir, module);

  PanelLock lock;
  if (std::string why = lock.take(panel.real, PANEL_LOCK_WAIT_MS); !why.empty()) throw Refused{why};
  recover_all(r.sim, panel, out);

  std::optional<std::string> text = read_file(record_path);
  if (!text) {
    out << "no record of an install of " << module << " here (" << record_path
        << "); nothing changed\n";
    return EXIT_HELD;
  }
  Manifest m = read_record(record_path, *text, module);
  const std::string original = read_or_refuse(panel.real, "the panel file");
  std::optional<panelcfg::GaugeLine> ours = read_gauge_line(m.line);

  // The line as install wrote it, in its section; else this module's gauge
  // lines wherever they are now, found by what they are.
  std::optional<std::string> changed = panelcfg::remove_line(original, m.section, m.line);
  if (!changed) {
    std::vector<int> found;
    panelcfg::PanelFile f = panelcfg::read_panel_file(original);
    std::vector<panelcfg::Line> lines = panelcfg::split_lines(original);
    std::string where;
    for (const panelcfg::Window& w : f.windows)
      for (const panelcfg::GaugeLine& g : w.gauges)
        if (same_name(g.module, module) && same_name(g.gauge, ours->gauge)) {
          found.push_back(g.line);
          const panelcfg::Line& l = lines[size_t(g.line - 1)];
          where += (where.empty() ? "" : "; ") + std::string("[") + w.section + "] line " +
                   std::to_string(g.line) + ": " + original.substr(l.begin, l.end - l.begin);
        }
    if (!found.empty() && !r.force) {
      out << "the line install added to [" << m.section << "], " << m.line << ", is not in "
          << panel.cfg << " as it wrote it; " << module << "!" << ours->gauge << " is there as "
          << where << "; nothing changed (uninstall --force takes "
          << (found.size() == 1 ? "it" : "them") << " out)\n";
      return EXIT_MODULE_FAILED;
    }
    if (!found.empty()) {
      out << "takes out " << module << "!" << ours->gauge << " where it is now: " << where << "\n";
      changed = panelcfg::remove_lines(original, found);
    } else {
      out << "the line install added to [" << m.section << "] is no longer in " << panel.cfg
          << ", nor any line of " << module << "!" << ours->gauge
          << "; the panel file left as it is\n";
    }
  }
  const std::string after = changed.value_or(original);
  if (changed && is_read_only(panel.real))
    throw Refused{panel.cfg + " is read-only; nothing written"};

  // The record says what is under way before anything changes.
  std::string real_dir = panel.real_dir().empty() ? "." : panel.real_dir();
  Manifest removing = m;
  removing.state = RecordState::removing;
  removing.mark = run_mark();
  removing.before = fingerprint(original);
  removing.after = fingerprint(after);
  removing.backup = changed ? file_name(backup_path(panel.real)) : m.backup;
  write_record(record_path, removing);
  if (changed) {
    PanelWrite w = replace_panel_file(panel.real, original, *changed,
                                      join(real_dir, removing.backup), r.before_replace);
    if (!w.error.empty()) {
      write_record(record_path, m);
      throw Refused{w.error};
    }
    prune_backups(panel.real, r.keep_backups);
    if (panelcfg::remove_line(original, m.section, m.line) == changed)
      out << "took out of [" << m.section << "] of " << panel.cfg << ": " << m.line << "\n";
    out << "the panel file as it was: " << w.backup << "\n";
  }
  bool kept = remove_files(r.sim, panel, after, module, m, out);
  if (std::string why = remove_file(record_path); !why.empty()) throw Refused{why};
  return kept ? EXIT_MODULE_FAILED : EXIT_HELD;
}

}  // namespace

std::string panel_cfg_path(const std::string& aircraft) {
  return join(join(aircraft, "panel"), "panel.cfg");
}

// Every refusal and error ends the run as one that could not do its job:
// install and uninstall load no module, so nothing is the module's fault.
int run_install(const InstallRequest& request, std::ostream& out, std::ostream& err) {
  return exit_code_of({"install", EXIT_CANNOT_RUN, OUT_OF_MEMORY}, err,
                      [&] { return install(request, out); });
}

int run_uninstall(const UninstallRequest& request, std::ostream& out, std::ostream& err) {
  return exit_code_of({"uninstall", EXIT_CANNOT_RUN, OUT_OF_MEMORY}, err,
                      [&] { return uninstall(request, out); });
}

}  // namespace panelhost::install

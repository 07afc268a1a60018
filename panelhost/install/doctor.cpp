#include "doctor.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "files.h"
#include "install.h"
#include "model/gauge.h"
#include "module_names.h"
#include "panelcfg/panel_file.h"
#include "support/host_error.h"

namespace panelhost::install {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Files of DIR whose names are close to NAME (a letter or two apart,
// without case), not NAME itself.
std::vector<std::string> close_names(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& n : list_files(dir)) {
    size_t d = edit_distance(lower(n), lower(name));
    if (d > 0 && d <= 2) found.push_back(join(dir, n));
  }
  return found;
}

std::string list(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& i : items) text += (text.empty() ? "" : ", ") + i;
  return text;
}

// Where the panel system finds a module, and what it is.
struct ModuleFound {
  std::string path;  // "" when not found
  std::vector<ModuleGauge> gauges;
  std::string unreadable;           // why its gauges cannot be read, if so
  std::vector<std::string> placed;  // the gauges of it the panel's lines place, in order
};

struct Rect {
  int x, y, w, h;
  bool overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

// A window's design size: size_mm, or else its background's pixel size.
std::optional<std::pair<int, int>> window_size(const panelcfg::Window& w,
                                               const std::string& panel_dir) {
  if (w.width && w.height) return std::make_pair(*w.width, *w.height);
  if (w.file.empty()) return std::nullopt;
  std::optional<std::string> path = find_file(panel_dir, w.file);
  std::optional<std::string> bmp = path ? read_file(*path) : std::nullopt;
  if (!bmp || bmp->size() < 26 || bmp->compare(0, 2, "BM") != 0) return std::nullopt;
  int32_t width, height;
  std::memcpy(&width, bmp->data() + 18, 4);
  std::memcpy(&height, bmp->data() + 22, 4);
  return std::make_pair(int(width), int(height < 0 ? -height : height));
}

class Doctor {
 public:
  Doctor(const std::string& sim, const std::string& aircraft, const Validator& validate)
      : sim_(sim),
        panel_dir_(join(aircraft, "panel")),
        gauges_dir_(join(sim, "Gauges")),
        cfg_(panel_cfg_path(aircraft)),
        validate_(validate) {}

  Diagnosis run() {
    std::optional<std::string> bytes = read_file(cfg_);
    if (!bytes) throw HostError("doctor: cannot read the panel file " + cfg_);
    panelcfg::PanelFile file = panelcfg::read_panel_file(*bytes);
    for (const panelcfg::Warning& w : file.warnings) d_.notes.push_back({cfg_, w.line, w.text});
    bool ours = false;
    for (const panelcfg::Window& w : file.windows) {
      check_window(file, w);
      for (const panelcfg::GaugeLine& g : w.gauges)
        if (g.problem.empty() && lower(g.module) == lower(OUR_MODULE)) ours = true;
    }
    if (ours) check_sound();
    for (auto& [name, m] : modules_) judge(m);
    return d_;
  }

 private:
  static constexpr const char* OUR_MODULE = "Mirvo_Pellastro_NAV_GPS";

  void find(const std::string& file, int line, const std::string& text) {
    d_.findings.push_back({file, line, text});
  }

  void check_window(const panelcfg::PanelFile& file, const panelcfg::Window& w) {
    if (!w.gauges.empty()) {
      bool titled = false;
      for (const panelcfg::Title& t : file.titles) titled = titled || t.window == w.number;
      if (!titled)
        find(cfg_, w.line,
             "[" + w.section + "] has gauges, but [Window Titles] does not list Window" +
                 (w.number < 10 ? "0" : "") + std::to_string(w.number));
    }
    std::optional<std::pair<int, int>> size = window_size(w, panel_dir_);
    std::map<int, int> numbers;  // gauge number -> its first line
    std::vector<std::pair<Rect, const panelcfg::GaugeLine*>> placed;
    for (const panelcfg::GaugeLine& g : w.gauges) {
      if (g.number >= 0) {
        auto [at, fresh] = numbers.emplace(g.number, g.line);
        if (!fresh)
          find(cfg_, g.line,
               g.key + " is used twice in [" + w.section + "], first at line " +
                   std::to_string(at->second) + "; the panel system shows only one of them");
      }
      if (!g.problem.empty()) {
        find(cfg_, g.line, g.key + ": " + g.problem);
        continue;
      }
      ModuleFound& m = module(g.module, g.line);
      if (m.path.empty() || !m.unreadable.empty()) continue;
      const ModuleGauge* gauge = nullptr;
      for (const ModuleGauge& mg : m.gauges)
        if (mg.name == g.gauge) gauge = &mg;
      if (!gauge) {
        std::vector<std::string> names;
        for (const ModuleGauge& mg : m.gauges) names.push_back(mg.name);
        find(cfg_, g.line,
             g.key + ": " + file_name(m.path) + " has no gauge named " + g.gauge +
                 "; the gauges it has: " + list(names));
        continue;
      }
      if (std::find(m.placed.begin(), m.placed.end(), gauge->name) == m.placed.end())
        m.placed.push_back(gauge->name);
      // Its size: as given; with the width alone, the height keeps the
      // gauge's aspect; with neither, its natural size.
      int width = g.width.value_or(gauge->width);
      int height = g.height                  ? *g.height
                   : g.width && gauge->width ? *g.width * gauge->height / gauge->width
                                             : gauge->height;
      if (width <= 0 || height <= 0) continue;
      Rect r{*g.x, *g.y, width, height};
      if (size && (r.x < 0 || r.y < 0 || r.x + r.w > size->first || r.y + r.h > size->second))
        find(cfg_, g.line,
             g.key + " at (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                 std::to_string(r.w) + " x " + std::to_string(r.h) + " is not inside [" +
                 w.section + "], " + std::to_string(size->first) + " x " +
                 std::to_string(size->second));
      for (const auto& [other, line] : placed)
        if (r.overlaps(other))
          find(cfg_, g.line,
               g.key + " overlaps " + line->key + " (line " + std::to_string(line->line) + ")");
      placed.push_back({r, &g});
    }
  }

  // The module a gauge line names, looked for where the panel system looks:
  // the aircraft's panel folder, then the simulator's Gauges folder.
  ModuleFound& module(const std::string& name, int line) {
    auto [at, fresh] = modules_.emplace(lower(name), ModuleFound{});
    ModuleFound& m = at->second;
    if (!fresh) return m;
    const std::string file = name + ".gau";
    std::optional<std::string> in_panel = find_file(panel_dir_, file);
    std::optional<std::string> in_gauges = find_file(gauges_dir_, file);
    if (in_panel && in_gauges) {
      find(*in_panel, 0,
           file + " is in the aircraft's panel folder and in " + gauges_dir_ +
               "; the panel folder's is the one that loads");
    }
    if (!in_panel && !in_gauges) {
      std::string text = file + ", named at line " + std::to_string(line) +
                         ", is in neither the aircraft's panel folder nor " + gauges_dir_;
      std::vector<std::string> elsewhere;
      for (const std::string& dir :
           {sim_, join(sim_, "sound"), join(gauges_dir_, "Gauges"), join(panel_dir_, "..")})
        if (std::optional<std::string> p = find_file(dir, file)) elsewhere.push_back(*p);
      if (!elsewhere.empty())
        text += "; it is at " + list(elsewhere) + ", where the panel system does not look";
      std::vector<std::string> close = close_names(gauges_dir_, file);
      for (const std::string& c : close_names(panel_dir_, file)) close.push_back(c);
      if (!close.empty()) text += "; a name close to it: " + list(close);
      find(cfg_, line, text);
      return m;
    }
    m.path = in_panel ? *in_panel : *in_gauges;
    try {
      m.gauges = module_gauges(m.path);
    } catch (const HostError& e) {
      // The error names the file, which the finding does already.
      m.unreadable = e.what();
      if (m.unreadable.compare(0, m.path.size() + 2, m.path + ": ") == 0)
        m.unreadable = m.unreadable.substr(m.path.size() + 2);
      find(m.path, 0, "not a gauge module the panel system can load: " + m.unreadable);
    }
    return m;
  }

  void check_sound() {
    std::string sound_dir = join(sim_, "sound");
    std::string name = file_name(gauge::CLICK_SOUND);
    if (find_file(sound_dir, name)) return;
    std::string text = "the gauge's click, " + std::string(gauge::CLICK_SOUND) + ", is not at " +
                       join(sound_dir, name) + ", so its clicks play the system's default sound";
    std::vector<std::string> elsewhere;
    for (const std::string& dir : {sim_, gauges_dir_, panel_dir_, join(panel_dir_, "..")})
      if (std::optional<std::string> p = find_file(dir, name)) elsewhere.push_back(*p);
    if (!elsewhere.empty())
      text += "; it is at " + list(elsewhere) + ", where the sound is not looked for";
    std::vector<std::string> close = close_names(sound_dir, name);
    if (!close.empty()) text += "; a name close to it: " + list(close);
    find(join(sound_dir, name), 0, text);
  }

  // Each gauge of the module a line places, judged by validate; a module
  // of several gauges says which.
  void judge(ModuleFound& m) {
    if (m.path.empty() || !m.unreadable.empty() || !validate_) return;
    for (const std::string& gauge : m.placed) {
      const std::string whose =
          m.gauges.size() > 1 ? "its gauge " + gauge + " fails validate's " : "fails validate's ";
      for (const std::string& failure : validate_(m.path, gauge)) find(m.path, 0, whose + failure);
    }
  }

  std::string sim_, panel_dir_, gauges_dir_, cfg_;
  const Validator& validate_;
  std::map<std::string, ModuleFound> modules_;
  Diagnosis d_;
};

std::string where(const Finding& f) {
  return f.file + (f.line ? ":" + std::to_string(f.line) : "") + ": ";
}

}  // namespace

Diagnosis diagnose(const std::string& sim, const std::string& aircraft, const Validator& validate) {
  return Doctor(sim, aircraft, validate).run();
}

std::string diagnosis_text(const Diagnosis& d) {
  std::string text;
  for (const Finding& f : d.notes) text += where(f) + "note: " + f.text + "\n";
  for (const Finding& f : d.findings) text += where(f) + f.text + "\n";
  text += d.findings.empty() ? "no findings\n"
                             : std::to_string(d.findings.size()) +
                                   (d.findings.size() == 1 ? " finding\n" : " findings\n");
  return text;
}

std::string diagnosis_json(const Diagnosis& d) {
  auto rows = [](const std::vector<Finding>& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const Finding& f : list) {
      nlohmann::json row = {{"file", f.file}, {"finding", f.text}};
      if (f.line) row["line"] = f.line;
      a.push_back(row);
    }
    return a;
  };
  nlohmann::json j = {{"findings", rows(d.findings)}, {"notes", rows(d.notes)}};
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace panelhost::install

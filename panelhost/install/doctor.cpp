/*
 * Checks one aircraft's panel file against the modules and sounds on disk and turns what it finds
 * into a Diagnosis, printed as text or as JSON. diagnose() makes a Doctor for a single run, which
 * reads the file, stops early when its bytes are not usable text, walks the windows' gauge lines,
 * and validates last. The gauge lines share modules_, a cache that also gathers which gauges are
 * placed, so validation has to follow the walk. Findings go through find(), which caps each kind,
 * and finish() adds the counts of those left out.
 */
#include "doctor.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "files.h"
#include "install.h"
#include "model/our_gauge.h"
#include "panelcfg/panel_file.h"
#include "placement.h"
#include "support/host_error.h"
#include "support/module_names.h"
#include "support/json_text.h"

namespace panelhost::install {
namespace {

// The cast matters: std::tolower is undefined for a negative value, which a byte above 0x7F is
// where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Levenshtein distance kept in one row instead of a table: after round i, row[j] is the cost of
// turning the first i bytes of a into the first j of b. One wrong, missing or extra byte costs 1,
// and two swapped neighbours cost 2.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the next column's diagonal, so it is saved before the line below
      // overwrites it.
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
    // Distance 0 is the same name in another case, which is no misspelling. The extension counts
    // too: "Nav1.gau" is 1 away from "Nav2.gau", while "Nav (1).gau" is 4 away from "Nav.gau" and
    // is not offered.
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

// A gauge's place in its window, in the window's own coordinates.
struct Rect {
  int x, y, w, h;
  // The comparisons are strict, so gauges that only touch do not overlap: one at x 0, 100 wide,
  // and one at x 100 give 100 < 100, false.
  bool overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

// A name as a finding shows it: whole up to 120 bytes, else its start and
// its length, so that a line of a megabyte makes a finding of a line.
std::string shown(const std::string& name) {
  if (name.size() <= 120) return name;
  // A name of 121 bytes comes out as its first 100 and "... (121 bytes)".
  return name.substr(0, 100) + "... (" + std::to_string(name.size()) + " bytes)";
}

// How many findings of one kind are given; the rest are counted.
constexpr size_t FINDINGS_OF_A_KIND = 20;
// The largest panel file doctor reads.
constexpr uint64_t LARGEST_PANEL_FILE = 16u << 20;

// Why the panel system cannot read these bytes as a panel file, "" when it
// can: it reads 8-bit text (any code page, or UTF-8) in lines ended by CRLF
// or LF.
std::string unreadable_as_text(const std::string& bytes) {
  if (bytes.empty()) return "the file is empty, so the panel system finds no window in it";
  // Tested before the control bytes are counted, since plain letters in UTF-16 carry zero bytes
  // and would be reported as controls. Without a byte order mark, a zero among the first two bytes
  // decides: "[" is 5B 00 or 00 5B.
  if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0 ||
      (bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0)))
    return "the file is UTF-16 text; the panel system reads 8-bit text (UTF-8 or the system's "
           "code page), so it finds no window in it; save it as UTF-8";
  size_t controls = 0, first = std::string::npos;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Bytes from 0x80 up pass, as they are letters of a code page or parts of UTF-8.
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A) {
      if (first == std::string::npos) first = i;
      ++controls;
    }
  }
  if (controls)
    return "the file is not text: " + std::to_string(controls) +
           " control bytes, the first at byte " + std::to_string(first) +
           "; the panel system cannot read it as a panel file";
  // One LF anywhere is enough to pass; this is for a file that has CRs and no LF at all.
  if (bytes.find('\n') == std::string::npos && bytes.find('\r') != std::string::npos)
    return "the file's lines end in CR alone, which the panel system does not take as line "
           "ends, so it reads the whole file as one line; save it with CRLF line ends";
  return "";
}

// Good for one run(): kinds_, modules_ and d_ fill up during the walk and are not reset. validate_
// is a reference, so the caller's Validator has to outlive the Doctor.
class Doctor {
 public:
  Doctor(const std::string& sim, const std::string& aircraft, const Validator& validate)
      : sim_(sim),
        panel_dir_(join(aircraft, "panel")),
        gauges_dir_(join(sim, "Gauges")),
        cfg_(panel_cfg_path(aircraft)),
        validate_(validate) {}

  Diagnosis run() {
    std::optional<std::string> bytes = read_file(cfg_, LARGEST_PANEL_FILE);
    if (!bytes) {
      // Taken before the message is built, because a later system call could overwrite the
      // thread's last error.
      const unsigned long code = GetLastError();
      throw HostError("doctor: cannot read the panel file " + cfg_ + ": " + error_text(code) +
                      (code == ERROR_FILE_TOO_LARGE ? ", more than 16 MiB" : ""));
    }
    // Nothing is parsed from such bytes: each later check would only repeat the same cause, so
    // this is the one finding.
    if (std::string why = unreadable_as_text(*bytes); !why.empty()) {
      find("text", cfg_, 0, why);
      return finish();
    }
    panelcfg::PanelFile file = panelcfg::read_panel_file(*bytes);
    // Notes have a cap of their own and bypass find(), so they do not add to the total.
    for (const panelcfg::Warning& w : file.warnings) {
      if (d_.notes.size() < FINDINGS_OF_A_KIND)
        d_.notes.push_back({cfg_, w.line, w.text});
      else
        ++more_notes_;
    }
    if (file.windows.empty())
      find("windows", cfg_, 0,
           "the file has no [WindowNN] section, so the panel system shows no window from it");
    // The click sound concerns one module alone, so it is checked once, and only if a well-formed
    // line names that module.
    bool ours = false;
    for (const panelcfg::Window& w : file.windows) {
      check_window(file, w);
      for (const panelcfg::GaugeLine& g : w.gauges)
        if (g.problem.empty() && lower(g.module) == lower(OUR_MODULE)) ours = true;
    }
    if (ours) check_sound();
    // Comes after every window, as only then is each module's list of placed gauges complete.
    judge_all();
    return finish();
  }

 private:
  static constexpr const char* OUR_MODULE = "Mirvo_Pellastro_NAV_GPS";

  // A finding of a kind: the first FINDINGS_OF_A_KIND of each kind are
  // given, the rest counted, and said as "and N more like it".
  void find(const std::string& kind, const std::string& file, int line, const std::string& text) {
    // The first use of a kind creates its counters at zero.
    Kind& k = kinds_[kind];
    ++d_.total;
    if (k.given < FINDINGS_OF_A_KIND) {
      ++k.given;
      // The index the finding is about to get, so this has to precede the push_back. finish() puts
      // the kind's "more like it" line right after it.
      k.last = d_.findings.size();
      d_.findings.push_back({file, line, text});
    } else {
      ++k.more;
    }
  }

  // With 23 findings of one kind, 20 are given, one line says "and 3 more like it", and the total
  // stays 23.
  Diagnosis finish() {
    std::vector<std::pair<size_t, Finding>> more;
    for (const auto& [kind, k] : kinds_)
      if (k.more)
        more.push_back(
            {k.last + 1,
             {d_.findings[k.last].file, 0, "and " + std::to_string(k.more) + " more like it"}});
    // Inserted from the back, so that the positions still to come stay right. For kinds ending at
    // 4 and 9, the line at 10 goes in first and then the one at 5; the other way round, the second
    // would land one place early.
    std::sort(more.begin(), more.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, f] : more) d_.findings.insert(d_.findings.begin() + long(at), f);
    if (more_notes_)
      d_.notes.push_back({cfg_, 0, "and " + std::to_string(more_notes_) + " more like it"});
    return d_;
  }

  void check_window(const panelcfg::PanelFile& file, const panelcfg::Window& w) {
    // A window without gauges may be missing from [Window Titles] without a finding.
    if (!w.gauges.empty()) {
      bool titled = false;
      for (const panelcfg::Title& t : file.titles) titled = titled || t.window == w.number;
      if (!titled)
        find("titles", cfg_, w.line,
             "[" + w.section + "] has gauges, but [Window Titles] does not list Window" +
                 (w.number < 10 ? "0" : "") + std::to_string(w.number));
    }
    // Without a known size the test for lying outside is skipped, but overlaps are still looked
    // for.
    std::optional<std::pair<int, int>> size = window_size(w, panel_dir_);
    std::map<int, int> numbers;  // gauge number -> its first line
    std::vector<std::pair<Rect, const panelcfg::GaugeLine*>> placed;
    for (const panelcfg::GaugeLine& g : w.gauges) {
      if (g.number >= 0) {
        // emplace keeps the entry already there, so a third use of a number also points back to
        // the first line.
        auto [at, fresh] = numbers.emplace(g.number, g.line);
        if (!fresh)
          find("twice", cfg_, g.line,
               g.key + " is used twice in [" + w.section + "], first at line " +
                   std::to_string(at->second) + "; the panel system shows only one of them");
      }
      // Comes after the check for repeated numbers, so a faulty line still counts as a use of its
      // number. The lines below rely on it: *g.x and *g.y are read without a test of their own.
      if (!g.problem.empty()) {
        find("line", cfg_, g.line, shown(g.key) + ": " + shown(g.problem));
        continue;
      }
      ModuleFound& m = module(g.module, g.line);
      // module() has reported this already, once for the module, so its other lines are passed
      // over without a word.
      if (m.path.empty() || !m.unreadable.empty()) continue;
      const ModuleGauge* gauge = nullptr;
      // The gauge's name has to match exactly, case included, unlike the module's.
      for (const ModuleGauge& mg : m.gauges)
        if (mg.name == g.gauge) gauge = &mg;
      if (!gauge) {
        std::vector<std::string> names;
        for (const ModuleGauge& mg : m.gauges) names.push_back(mg.name);
        find("gauge", cfg_, g.line,
             g.key + ": " + file_name(m.path) + " has no gauge named " + shown(g.gauge) +
                 "; the gauges it has: " + list(names));
        continue;
      }
      // A gauge placed by several lines is kept once, so it is validated once.
      if (std::find(m.placed.begin(), m.placed.end(), gauge->name) == m.placed.end())
        m.placed.push_back(gauge->name);
      auto [width, height] = gauge_size(g.width, g.height, *gauge);
      // Without a positive width and height there is no rectangle to compare, so the line is left
      // out of both place checks.
      if (width <= 0 || height <= 0) continue;
      Rect r{*g.x, *g.y, width, height};
      if (size) {
        if (std::string why = outside_window(r.x, r.y, {r.w, r.h}, *size); !why.empty())
          find("outside", cfg_, g.line,
               g.key + " at (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                   std::to_string(r.w) + " x " + std::to_string(r.h) + " is not inside [" +
                   w.section + "], " + std::to_string(size->first) + " x " +
                   std::to_string(size->second) + ": " + why);
      }
      // The first gauge before it that it overlaps, if any: one finding a
      // gauge, however many it covers.
      for (const auto& [other, line] : placed)
        if (r.overlaps(other)) {
          // Only earlier lines are in the list, so a pair is reported once, at the later of the
          // two.
          find("overlap", cfg_, g.line,
               g.key + " overlaps " + line->key + " (line " + std::to_string(line->line) + ")");
          break;
        }
      // Added even when it overlaps or lies outside, so that later gauges are compared with it
      // too.
      placed.push_back({r, &g});
    }
  }

  // The module a gauge line names, looked for where the panel system looks:
  // the aircraft's panel folder, then the simulator's Gauges folder.
  ModuleFound& module(const std::string& name, int line) {
    // Keyed without case, so lines naming "Nav" and "NAV" share one entry and one lookup.
    auto [at, fresh] = modules_.emplace(lower(name), ModuleFound{});
    ModuleFound& m = at->second;
    // Holds for a module that was not found as well: "missing" is reported at the first line that
    // names it, and not again.
    if (!fresh) return m;
    const std::string file = name + ".gau";
    std::optional<std::string> in_panel = find_file(panel_dir_, file);
    std::optional<std::string> in_gauges = find_file(gauges_dir_, file);
    if (in_panel && in_gauges) {
      find("both", *in_panel, 0,
           file + " is in the aircraft's panel folder and in " + gauges_dir_ +
               "; the panel folder's is the one that loads");
    }
    if (!in_panel && !in_gauges) {
      std::string text = shown(file) + ", named at line " + std::to_string(line) +
                         ", is in neither the aircraft's panel folder nor " + gauges_dir_;
      std::vector<std::string> elsewhere;
      // Likely wrong places for the file: the simulator's folder, its sound folder, a Gauges
      // folder inside Gauges, and the aircraft's own folder.
      for (const std::string& dir :
           {sim_, join(sim_, "sound"), join(gauges_dir_, "Gauges"), join(panel_dir_, "..")})
        if (std::optional<std::string> p = find_file(dir, file)) elsewhere.push_back(*p);
      if (!elsewhere.empty())
        text += "; it is at " + list(elsewhere) + ", where the panel system does not look";
      std::vector<std::string> close = close_names(gauges_dir_, file);
      for (const std::string& c : close_names(panel_dir_, file)) close.push_back(c);
      if (!close.empty()) text += "; a name close to it: " + list(close);
      find("missing", cfg_, line, text);
      // The path is still empty, which is how check_window() and judge_all() know to skip the
      // module.
      return m;
    }
    m.path = in_panel ? *in_panel : *in_gauges;
    try {
      m.gauges = module_gauges(m.path);
    } catch (const HostError& e) {
      // The error names the file, which the finding does already.
      m.unreadable = e.what();
      // The 2 is for the ": " after the path: "C:\x.gau: reason" becomes "reason".
      if (m.unreadable.compare(0, m.path.size() + 2, m.path + ": ") == 0)
        m.unreadable = m.unreadable.substr(m.path.size() + 2);
      find("module", m.path, 0, "not a gauge module the panel system can load: " + m.unreadable);
    }
    return m;
  }

  // The sound is expected in the simulator's sound folder and nowhere else; copies in other places
  // only add a hint to the finding.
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
    find("sound", join(sound_dir, name), 0, text);
  }

  // Each gauge a line places, of each module found, validated once, all of
  // them side by side; their failures said in the modules' order, and for a
  // module of several gauges, which gauge.
  void judge_all() {
    // An empty Validator means the caller wants no validation.
    if (!validate_) return;
    struct Run {
      std::string path, whose;
      std::future<std::vector<std::string>> failures;
    };
    std::vector<Run> runs;
    for (auto& [name, m] : modules_) {
      if (m.path.empty() || !m.unreadable.empty()) continue;
      for (const std::string& gauge : m.placed) {
        std::string whose =
            m.gauges.size() > 1 ? "its gauge " + gauge + " fails validate's " : "fails validate's ";
        // std::launch::async starts each run on a thread of its own at once, so the Validator has
        // to bear concurrent calls. std::async copies the Validator and both strings, so the
        // threads do not depend on the loop's variables.
        runs.push_back({m.path, whose, std::async(std::launch::async, validate_, m.path, gauge)});
      }
    }
    // get() waits for each run in list order, so the findings come out in the same order whichever
    // run ends first. An exception thrown in a Validator surfaces here.
    for (Run& run : runs)
      for (const std::string& failure : run.failures.get())
        find("validate", run.path, 0, run.whose + failure);
  }

  std::string sim_, panel_dir_, gauges_dir_, cfg_;
  const Validator& validate_;
  // By lower-case name. module() hands out references into it, which a std::map keeps valid as
  // entries are added.
  std::map<std::string, ModuleFound> modules_;
  // `last` has a meaning only once `given` is above 0, which holds whenever `more` is.
  struct Kind {
    size_t given = 0, more = 0, last = 0;
  };
  std::map<std::string, Kind> kinds_;
  size_t more_notes_ = 0;
  Diagnosis d_;
};

// "panel.cfg:12: " for a line, "panel.cfg: " for the file as a whole.
std::string where(const Finding& f) {
  return f.file + (f.line ? ":" + std::to_string(f.line) : "") + ": ";
}

}  // namespace

Diagnosis diagnose(const std::string& sim, const std::string& aircraft, const Validator& validate) {
  return Doctor(sim, aircraft, validate).run();
}

// The closing count is the full total, so it can exceed the number of lines printed above it.
// Notes come first and do not count.
std::string diagnosis_text(const Diagnosis& d) {
  std::string text;
  for (const Finding& f : d.notes) text += where(f) + "note: " + f.text + "\n";
  for (const Finding& f : d.findings) text += where(f) + f.text + "\n";
  text += d.total == 0 ? "no findings\n"
                       : std::to_string(d.total) + (d.total == 1 ? " finding\n" : " findings\n");
  return text;
}

std::string diagnosis_json(const Diagnosis& d) {
  auto rows = [](const std::vector<Finding>& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const Finding& f : list) {
      nlohmann::json row = {{"file", f.file}, {"finding", f.text}};
      // Left out when the finding is about the whole file, so a reader of the JSON has to allow
      // for its absence.
      if (f.line) row["line"] = f.line;
      a.push_back(row);
    }
    return a;
  };
  nlohmann::json j = {{"findings", rows(d.findings)}, {"notes", rows(d.notes)}, {"total", d.total}};
  return json_text(j, 2) + "\n";
}

}  // namespace panelhost::install

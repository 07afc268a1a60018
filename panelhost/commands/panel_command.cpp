// panelhost panel: an aircraft's panel windows as the panel system shows
// them. Each window's background scaled to its design size, each gauge of
// a module the host can load drawn live at its place and size, every other
// gauge an outline labelled with its gauge line's name.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>

#include "commands.h"
#include "core/drawn_size.h"
#include "core/render.h"
#include "install/files.h"
#include "install/module_names.h"
#include "panelcfg/panel_file.h"
#include "support/bitmap_file.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/system_error.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace panelhost {
namespace {

namespace files = install;
using panelcfg::GaugeLine;
using panelcfg::Window;

const Rgba PANEL_GREY = {62, 70, 76, 255};  // where a window has no background to show
const Rgba OUTLINE = {255, 214, 64, 255};
const Rgba FAILED = {230, 48, 48, 255};

// The side of the square outlined for a gauge whose size nothing gives.
constexpr int UNKNOWN_SIDE = 24;

struct Options {
  std::string panel_cfg;
  std::optional<int> window;
  std::vector<std::string> modules;  // --module, in the order given
  std::string sim;                   // --sim, or found above the panel folder
  std::string out = ".";
  PanelState state;
  bool quiet = false;  // -q: no line of what it wrote and drew
};

// The simulator's folder, as an aircraft sits in it:
// SIM\SimObjects\<kind>\<aircraft>\panel. "" when the panel folder is not
// in such a place.
std::string sim_above(const std::string& panel_dir) {
  std::string dir = panel_dir;
  for (int up = 0; up < 3; ++up) {
    std::string parent = folder_of(dir);
    if (parent == dir || parent == ".") return "";
    dir = parent;
  }
  if (!files::same_file_name(files::file_name(dir), "SimObjects")) return "";
  std::string sim = folder_of(dir);
  return sim == dir ? "" : sim;
}

// One line about what the panel file or the drawing could not be sure of.
void warn(const std::string& where, int line, const std::string& text) {
  std::cerr << "panelhost: panel: warning: " << where;
  if (line > 0) std::cerr << ":" << line;
  std::cerr << ": " << text << "\n";
}

// Fills `box` with its outline and, inside it, its label.
void outline(Frame& sheet, const PixelBox& box, const std::string& label, Rgba colour) {
  Frame tile(box.width, box.height);
  for (int x = 0; x < box.width; ++x) tile.at(x, 0) = tile.at(x, box.height - 1) = colour;
  for (int y = 0; y < box.height; ++y) tile.at(0, y) = tile.at(box.width - 1, y) = colour;
  draw_text(tile, 3, 3, label, 1, colour);
  for (int y = 0; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x)
      if (tile.at(x, y).a != 0 && sheet.contains(box.x + x, box.y + y))
        sheet.at(box.x + x, box.y + y) = tile.at(x, y);
}

// The gauge's picture laid on the window: its drawn pixels cover the
// background, and the background shows where it drew nothing.
void lay(Frame& sheet, const Frame& gauge, int x0, int y0) {
  for (int y = 0; y < gauge.height; ++y)
    for (int x = 0; x < gauge.width; ++x) {
      Rgba p = gauge.at(x, y);
      if (p.a != 0 && sheet.contains(x0 + x, y0 + y))
        sheet.at(x0 + x, y0 + y) = {p.r, p.g, p.b, 255};
    }
}

class PanelDrawing {
 public:
  PanelDrawing(const CommandArgs& args, const Options& o)
      : args_(args), o_(o), panel_dir_(folder_of(o.panel_cfg)) {
    sim_ = o.sim.empty() ? sim_above(panel_dir_) : o.sim;
  }

  int run() {
    std::optional<std::string> bytes = read_file(o_.panel_cfg);
    if (!bytes)
      throw CommandError("panel: cannot read the panel file " + o_.panel_cfg + ": " +
                         last_error_text());
    if (bytes->compare(0, 2, "MZ") == 0)
      throw CommandError("panel: " + o_.panel_cfg +
                         " is a module, not a panel file; panel takes an aircraft's panel.cfg, "
                         "and a module as --module FILE.gau");
    panelcfg::PanelFile file = panelcfg::read_panel_file(*bytes);
    for (const panelcfg::Warning& w : file.warnings) warn(o_.panel_cfg, w.line, w.text);

    std::vector<const Window*> windows;
    if (o_.window) {
      windows = file.find_windows(*o_.window);
      if (windows.empty())
        throw CommandError("panel: " + o_.panel_cfg + " has no [" +
                           panelcfg::window_section_name(*o_.window) + "] section");
    } else {
      for (const Window& w : file.windows) windows.push_back(&w);
      if (windows.empty())
        throw CommandError("panel: " + o_.panel_cfg + " has no [WindowNN] section");
    }
    make_folder(o_.out, "panel");

    std::vector<int> drawn;  // the window numbers drawn, the first section of each
    for (const Window* w : windows) {
      if (std::find(drawn.begin(), drawn.end(), w->number) != drawn.end()) {
        warn(o_.panel_cfg, w->line,
             "[" + w->section + "] is window " + std::to_string(w->number) +
                 " again; only its first section is drawn");
        continue;
      }
      drawn.push_back(w->number);
      draw_window(*w);
    }
    if (trouble_) return EXIT_CANNOT_RUN;
    return failed_ ? EXIT_MODULE_FAILED : EXIT_HELD;
  }

 private:
  struct Module {
    std::string path;  // "" when not found
    std::vector<install::ModuleGauge> gauges;
    std::string why;  // why none of its gauges is drawn live
    // Each gauge's frame in the state asked for, drawn for its first gauge
    // line and placed for every one; or why it could not be drawn.
    struct Drawn {
      std::optional<Frame> frame;
      std::string trouble;
    };
    std::map<std::string, Drawn> drawn;  // by gauge name
  };

  // A gauge's frame, drawn once: every line of it shows the same state.
  const Frame& frame_of(Module& m, const std::string& gauge) {
    Module::Drawn& d = m.drawn[gauge];
    if (!d.frame && d.trouble.empty()) {
      try {
        CommandArgs gauge_args = args_;
        gauge_args.gauge = gauge;
        d.frame = render_state(gauge_args, m.path, o_.state);
      } catch (const HostError& e) {
        d.trouble = e.what();
      }
    }
    if (!d.trouble.empty()) throw HostError(d.trouble);
    return *d.frame;
  }

  // The module a gauge line names: a --module file of that name, else
  // where the panel system looks (the panel folder, then SIM's Gauges).
  Module find_module(const std::string& name) {
    const std::string file = name + ".gau";
    Module m;
    for (const std::string& given : o_.modules)
      if (files::same_file_name(files::file_name(given), file)) m.path = given;
    if (m.path.empty()) {
      std::optional<std::string> at = files::find_file(panel_dir_, file);
      if (!at && !sim_.empty()) at = files::find_file(files::join(sim_, "Gauges"), file);
      if (!at) {
        m.why = file + " is in neither the panel folder nor " +
                (sim_.empty() ? std::string("a simulator's Gauges folder")
                              : files::join(sim_, "Gauges"));
        return m;
      }
      m.path = *at;
    }
    try {
      m.gauges = install::module_gauges(m.path);
    } catch (const HostError& e) {
      m.why = e.what();
    }
    return m;
  }

  // The window's size: size_mm, else its background's.
  std::optional<std::pair<int, int>> window_size(const Window& w, const Frame* background) {
    if (w.width && w.height) return std::make_pair(*w.width, *w.height);
    if (!background) return std::nullopt;
    warn(o_.panel_cfg, w.line,
         "[" + w.section + "] gives no size_mm=W,H; drawn at its background's size, " +
             std::to_string(background->width) + " x " + std::to_string(background->height));
    return std::make_pair(background->width, background->height);
  }

  std::optional<Frame> background(const Window& w) {
    if (w.file.empty()) {
      warn(o_.panel_cfg, w.line, "[" + w.section + "] names no background (file=)");
      return std::nullopt;
    }
    std::optional<std::string> path = files::find_file(panel_dir_, w.file);
    std::optional<std::string> bytes = path ? read_file(*path) : std::nullopt;
    if (!bytes) {
      warn(o_.panel_cfg, w.file_line,
           "the background " + w.file + " is not in the panel folder " + panel_dir_);
      return std::nullopt;
    }
    try {
      Frame f = read_bitmap(*bytes);
      if (f.width < 1 || f.height < 1) throw HostError("no pixels");
      return f;
    } catch (const HostError& e) {
      warn(*path, 0, std::string("the background cannot be read: ") + e.what());
      return std::nullopt;
    }
  }

  void draw_window(const Window& w) {
    std::optional<Frame> back = background(w);
    std::optional<std::pair<int, int>> size = window_size(w, back ? &*back : nullptr);
    const std::string name = "[" + w.section + "]";
    auto fits = [](int n) { return n >= DrawnSize::MIN_PIXELS && n <= DrawnSize::MAX_PIXELS; };
    if (!size || !fits(size->first) || !fits(size->second)) {
      std::cerr << "panelhost: panel: " << o_.panel_cfg << ":" << w.line << ": " << name
                << (size ? " is " + std::to_string(size->first) + " x " +
                               std::to_string(size->second) + "; a window is " + drawn_size_range()
                         : " has neither size_mm=W,H nor a background to size it")
                << "; not drawn\n";
      trouble_ = true;
      return;
    }
    Frame sheet;
    if (back) {
      sheet = Drawing(back->width, back->height, DrawnSize::pixels(size->first, size->second))
                  .draw(*back);
    } else {
      sheet = Frame(size->first, size->second);
      for (Rgba& p : sheet.pixels) p = PANEL_GREY;
    }

    int live = 0, outlined = 0;
    for (const GaugeLine& g : w.gauges) {
      if (!g.problem.empty()) {
        warn(o_.panel_cfg, g.line, g.key + ": " + g.problem + "; not drawn");
        continue;
      }
      if (draw_gauge(sheet, w, g))
        ++live;
      else
        ++outlined;
    }
    std::string file = files::join(o_.out, "window" + two_digits(w.number) + ".png");
    write_png(sheet, file);
    if (!o_.quiet)
      std::cout << wrote_line(file, sheet) << ": " << name << ", " << live
                << (live == 1 ? " gauge" : " gauges") << " drawn, " << outlined << " outlined\n";
  }

  // Draws one gauge line; true when drawn live, false when outlined.
  bool draw_gauge(Frame& sheet, const Window& w, const GaugeLine& g) {
    auto [at, fresh] = modules_.try_emplace(lower(g.module));
    if (fresh) at->second = find_module(g.module);
    Module& m = at->second;
    // A name of any length makes a label and a line of a sensible length.
    auto clipped = [](const std::string& name) {
      return name.size() <= 80
                 ? name
                 : name.substr(0, 64) + "... (" + std::to_string(name.size()) + " bytes)";
    };
    const std::string label = clipped(g.module) + "!" + clipped(g.gauge);
    const std::string where = "[" + w.section + "] " + clipped(g.key) + " " + label;

    std::string why = m.why;
    const install::ModuleGauge* found = nullptr;
    if (why.empty()) {
      for (const install::ModuleGauge& mg : m.gauges)
        if (mg.name == g.gauge) found = &mg;
      if (!found) why = files::file_name(m.path) + " has no gauge named " + g.gauge;
    }
    int natural_w = found ? found->width : 0, natural_h = found ? found->height : 0;
    std::optional<std::pair<int, int>> size = gauge_size(g, natural_w, natural_h, where);

    if (why.empty() && size) {
      try {
        // The line's own gauge of its module.
        const Frame& natural = frame_of(m, found->name);
        if (natural.width != natural_w || natural.height != natural_h) {
          // What the file says and what the gauge drew differ: the drawing wins.
          size = gauge_size(g, natural.width, natural.height, where);
        }
        if (size) {
          DrawnSize drawn = DrawnSize::pixels(size->first, size->second);
          if (size->first == natural.width && size->second == natural.height)
            drawn = DrawnSize::times(1);
          lay(sheet, draw_at(natural, drawn), *g.x, *g.y);
          if (!o_.quiet)
            std::cout << "panel: " << where << " drawn at " << *g.x << "," << *g.y << ", "
                      << size->first << " x " << size->second << "\n";
          return true;
        }
      } catch (const HostError& e) {
        std::cerr << "panelhost: panel: " << where << ": " << e.what() << "\n";
        failed_ = true;
        outline(sheet, box(g, size), label, FAILED);
        return false;
      }
    }
    if (!why.empty()) std::cout << "panel: " << where << " outlined: " << why << "\n";
    const bool unsized = !(g.width && g.height) && (natural_w <= 0 || natural_h <= 0);
    if (!size && unsized && !g.width) {
      warn(o_.panel_cfg, g.line,
           g.key + ": no size is given and its module does not say its own; outlined at " +
               std::to_string(UNKNOWN_SIDE) + " x " + std::to_string(UNKNOWN_SIDE));
    } else if (!size && unsized) {
      warn(o_.panel_cfg, g.line,
           g.key + ": no height is given and its module does not say its aspect; outlined square");
    }
    outline(sheet, box(g, size), label, OUTLINE);
    return false;
  }

  // The size the gauge line gives: W and H; W alone, the height keeping
  // the gauge's aspect; neither, its natural size. Nothing when neither it
  // nor the gauge says, or the size is out of range (said).
  std::optional<std::pair<int, int>> gauge_size(const GaugeLine& g, int natural_w, int natural_h,
                                                const std::string& where) {
    std::pair<int, int> s;
    if (g.width && g.height) {
      s = {*g.width, *g.height};
    } else if (g.width) {
      if (natural_w <= 0 || natural_h <= 0) return std::nullopt;
      s = {*g.width, int(std::lround(double(*g.width) * double(natural_h) / double(natural_w)))};
    } else {
      if (natural_w <= 0 || natural_h <= 0) return std::nullopt;
      s = {natural_w, natural_h};
    }
    auto fits = [](int n) { return n >= DrawnSize::MIN_PIXELS && n <= DrawnSize::MAX_PIXELS; };
    if (!fits(s.first) || !fits(s.second)) {
      warn(o_.panel_cfg, g.line,
           where + " is " + std::to_string(s.first) + " x " + std::to_string(s.second) +
               "; a gauge is drawn at " + drawn_size_range() + "; outlined");
      return std::nullopt;
    }
    return s;
  }

  static PixelBox box(const GaugeLine& g, std::optional<std::pair<int, int>> size) {
    int w = UNKNOWN_SIDE, h = UNKNOWN_SIDE;
    if (size) {
      w = size->first;
      h = size->second;
    } else if (g.width) {
      w = h = std::clamp(*g.width, 1, DrawnSize::MAX_PIXELS);
    }
    return {*g.x, *g.y, w, h};
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  const CommandArgs& args_;
  const Options& o_;
  std::string panel_dir_, sim_;
  std::map<std::string, Module> modules_;
  bool failed_ = false, trouble_ = false;
};

}  // namespace

int command_panel(const CommandArgs& args) {
  Options o;
  std::vector<CommandOption> options = panel_state_options("panel", o.state);
  options.push_back({"--window", true,
                     [&](const std::string& v) {
                       std::optional<int> n = parse_int(v);
                       if (!n || *n < 0)
                         throw CommandError("panel: --window takes a number, not " + v);
                       o.window = n;
                     },
                     "a window's number"});
  options.push_back(
      {"--module", true, [&](const std::string& v) { o.modules.push_back(v); }, "FILE.gau"});
  options.push_back({"--sim", true, [&](const std::string& v) { o.sim = v; }, "SIM_DIR"});
  options.push_back({"-o", true, [&](const std::string& v) { o.out = v; }, "a folder"});
  options.push_back(quiet_option(o.quiet));
  std::vector<std::string> named = read_command_words("panel", args.words, options, 1);
  if (named.empty()) throw CommandError("panel: no panel file named (panel PANEL_CFG)");
  o.panel_cfg = named[0];
  return PanelDrawing(args, o).run();
}

}  // namespace panelhost

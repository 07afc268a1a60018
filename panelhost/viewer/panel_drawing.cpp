#include "panel_drawing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <map>

#include "core/render.h"
#include "install/files.h"
#include "support/bitmap_file.h"
#include "support/host_error.h"
#include "support/module_names.h"
#include "support/paths.h"
#include "support/system_error.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace panelhost::viewer {

namespace files = install;
using panelcfg::GaugeLine;
using panelcfg::Window;

namespace {

const Rgba PANEL_GREY = {62, 70, 76, 255};  // where a window has no background to show
const Rgba OUTLINE = {255, 214, 64, 255};
const Rgba FAILED = {230, 48, 48, 255};

// The side of the square outlined for a gauge whose size nothing gives.
constexpr int UNKNOWN_SIDE = 24;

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

PixelBox box_of(const GaugeLine& g, std::optional<std::pair<int, int>> size) {
  int w = UNKNOWN_SIDE, h = UNKNOWN_SIDE;
  if (size) {
    w = size->first;
    h = size->second;
  } else if (g.width) {
    w = h = std::clamp(*g.width, 1, DrawnSize::MAX_PIXELS);
  }
  return {*g.x, *g.y, w, h};
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool fits(int n) { return n >= DrawnSize::MIN_PIXELS && n <= DrawnSize::MAX_PIXELS; }

// The size the gauge line asks for: W and H; W alone, the height keeping
// the gauge's aspect; neither, its natural size. Nothing when neither it
// nor the gauge says; in range or not.
std::optional<std::pair<int, int>> asked_size(const GaugeLine& g, int natural_w, int natural_h) {
  if (g.width && g.height) return std::make_pair(*g.width, *g.height);
  if (natural_w <= 0 || natural_h <= 0) return std::nullopt;
  if (g.width)
    return std::make_pair(
        *g.width, int(std::lround(double(*g.width) * double(natural_h) / double(natural_w))));
  return std::make_pair(natural_w, natural_h);
}

}  // namespace

struct PanelDrawing::Module {
  std::string path;  // "" when not found
  std::vector<ModuleGauge> gauges;
  std::string why;  // why none of its gauges is drawn live
  // Each gauge's frame in the state asked for, drawn for its first gauge
  // line and placed for every one; or why it could not be drawn.
  struct Drawn {
    std::optional<Frame> frame;
    std::string trouble;
  };
  std::map<std::string, Drawn> drawn;  // by gauge name
};

PanelDrawing::PanelDrawing(PanelSource source, FrameOf frame_of, std::ostream* drawn,
                           std::ostream* outlined, std::ostream& warnings)
    : source_(std::move(source)),
      frame_of_(std::move(frame_of)),
      drawn_(drawn),
      outlined_(outlined),
      warnings_(warnings),
      panel_dir_(folder_of(source_.panel_cfg)) {
  sim_ = source_.sim.empty() ? sim_above(panel_dir_) : source_.sim;
}

void PanelDrawing::warn(const std::string& where, int line, const std::string& text) const {
  warnings_ << "panelhost: " << source_.command << ": warning: " << where;
  if (line > 0) warnings_ << ":" << line;
  warnings_ << ": " << text << "\n";
}

panelcfg::PanelFile PanelDrawing::read() const {
  const std::string command = source_.command;
  std::optional<std::string> bytes = read_file(source_.panel_cfg);
  if (!bytes)
    throw CommandError(command + ": cannot read the panel file " + source_.panel_cfg + ": " +
                       last_error_text());
  if (bytes->compare(0, 2, "MZ") == 0)
    throw CommandError(command + ": " + source_.panel_cfg + " is a module, not a panel file; " +
                       command +
                       " takes an aircraft's panel.cfg, and a module as --module FILE.gau");
  panelcfg::PanelFile file = panelcfg::read_panel_file(*bytes);
  for (const panelcfg::Warning& w : file.warnings) warn(source_.panel_cfg, w.line, w.text);
  return file;
}

std::vector<const Window*> PanelDrawing::chosen(const panelcfg::PanelFile& file,
                                                std::optional<int> window) const {
  const std::string command = source_.command;
  std::vector<const Window*> windows;
  if (window) {
    windows = file.find_windows(*window);
    if (windows.empty())
      throw CommandError(command + ": " + source_.panel_cfg + " has no [" +
                         panelcfg::window_section_name(*window) + "] section");
  } else {
    for (const Window& w : file.windows) windows.push_back(&w);
    if (windows.empty())
      throw CommandError(command + ": " + source_.panel_cfg + " has no [WindowNN] section");
  }
  return windows;
}

// A gauge's frame, drawn once: every line of it shows the same state.
const Frame& PanelDrawing::frame_of(Module& m, const std::string& gauge) {
  Module::Drawn& d = m.drawn[gauge];
  if (!d.frame && d.trouble.empty()) {
    try {
      d.frame = frame_of_(m.path, gauge);
    } catch (const HostError& e) {
      d.trouble = e.what();
    }
  }
  if (!d.trouble.empty()) throw HostError(d.trouble);
  return *d.frame;
}

// The module a gauge line names, found once for every line naming it.
PanelDrawing::Module& PanelDrawing::module_named(const std::string& name) {
  const std::string lower_name = lower(name);
  for (const auto& [n, m] : modules_)
    if (n == lower_name) return *m;
  modules_.emplace_back(lower_name, std::make_shared<Module>(find_module(name)));
  return *modules_.back().second;
}

// The module's gauge of that name (the last, should it have two); null when
// it has none, or the module none the host can read.
const ModuleGauge* PanelDrawing::gauge_named(const Module& m, const std::string& gauge) {
  const ModuleGauge* found = nullptr;
  if (m.why.empty())
    for (const ModuleGauge& mg : m.gauges)
      if (mg.name == gauge) found = &mg;
  return found;
}

// The module a gauge line names: a given module file of that name, else
// where the panel system looks (the panel folder, then SIM's Gauges).
PanelDrawing::Module PanelDrawing::find_module(const std::string& name) const {
  const std::string file = name + ".gau";
  Module m;
  for (const std::string& given : source_.modules)
    if (files::same_file_name(files::file_name(given), file)) m.path = given;
  if (m.path.empty()) {
    std::optional<std::string> at = files::find_file(panel_dir_, file);
    if (!at && !sim_.empty()) at = files::find_file(files::join(sim_, "Gauges"), file);
    if (!at) {
      m.why =
          file + " is in neither the panel folder nor " +
          (sim_.empty() ? std::string("a simulator's Gauges folder") : files::join(sim_, "Gauges"));
      return m;
    }
    m.path = *at;
  }
  try {
    m.gauges = module_gauges(m.path);
  } catch (const HostError& e) {
    m.why = e.what();
  }
  return m;
}

// The window's size: size_mm, else its background's.
std::optional<std::pair<int, int>> PanelDrawing::window_size(const Window& w,
                                                             const Frame* background) const {
  if (w.width && w.height) return std::make_pair(*w.width, *w.height);
  if (!background) return std::nullopt;
  warn(source_.panel_cfg, w.line,
       "[" + w.section + "] gives no size_mm=W,H; drawn at its background's size, " +
           std::to_string(background->width) + " x " + std::to_string(background->height));
  return std::make_pair(background->width, background->height);
}

// Reads nothing but the window's background file, and says nothing: it
// may run on a thread of its own.
PanelDrawing::Background PanelDrawing::read_background(const Window& w) const {
  Background b;
  if (w.file.empty()) {
    b.where = source_.panel_cfg;
    b.line = w.line;
    b.warning = "[" + w.section + "] names no background (file=)";
    return b;
  }
  std::optional<std::string> path = files::find_file(panel_dir_, w.file);
  std::optional<std::string> bytes = path ? read_file(*path) : std::nullopt;
  if (!bytes) {
    b.where = source_.panel_cfg;
    b.line = w.file_line;
    b.warning = "the background " + w.file + " is not in the panel folder " + panel_dir_;
    return b;
  }
  try {
    Frame f = read_bitmap(*bytes);
    if (f.width < 1 || f.height < 1) throw HostError("no pixels");
    b.frame = std::move(f);
  } catch (const HostError& e) {
    b.where = *path;
    b.warning = std::string("the background cannot be read: ") + e.what();
  }
  return b;
}

std::optional<Frame> PanelDrawing::said(Background b) const {
  if (!b.warning.empty()) warn(b.where, b.line, b.warning);
  return std::move(b.frame);
}

// Each gauge line that place() will draw live has its gauge's frame drawn,
// in line order, as place() finds it; what fails is said there.
void PanelDrawing::draw_frames(const Window& w) {
  for (const GaugeLine& g : w.gauges) {
    if (!g.problem.empty()) continue;
    Module& m = module_named(g.module);
    const ModuleGauge* found = gauge_named(m, g.gauge);
    if (!found) continue;
    std::optional<std::pair<int, int>> size = asked_size(g, found->width, found->height);
    if (!size || !fits(size->first) || !fits(size->second)) continue;
    try {
      frame_of(m, found->name);
    } catch (const HostError&) {
    }
  }
}

std::optional<DrawnWindow> PanelDrawing::draw_window(const Window& w, bool keep_background) {
  std::optional<Frame> back;
  if (w.width && w.height && fits(*w.width) && fits(*w.height)) {
    // The window is drawn at the size it gives: its background is read on
    // a thread of its own while the gauges' modules draw their frames here.
    std::future<Background> reading =
        std::async(std::launch::async, [this, &w] { return read_background(w); });
    draw_frames(w);
    back = said(reading.get());
  } else {
    back = said(read_background(w));
  }
  std::optional<std::pair<int, int>> size = window_size(w, back ? &*back : nullptr);
  const std::string name = "[" + w.section + "]";
  if (!size || !fits(size->first) || !fits(size->second)) {
    warnings_ << "panelhost: " << source_.command << ": " << source_.panel_cfg << ":" << w.line
              << ": " << name
              << (size ? " is " + std::to_string(size->first) + " x " +
                             std::to_string(size->second) + "; a window is " + drawn_size_range()
                       : " has neither size_mm=W,H nor a background to size it")
              << "; not drawn\n";
    trouble_ = true;
    return std::nullopt;
  }
  DrawnWindow out;
  out.window = w;
  if (back && back->width == size->first && back->height == size->second) {
    out.background = std::move(*back);  // at its design size already
  } else if (back) {
    out.background =
        Drawing(back->width, back->height, DrawnSize::pixels(size->first, size->second))
            .draw(*back);
  } else {
    out.background = Frame(size->first, size->second);
    for (Rgba& p : out.background.pixels) p = PANEL_GREY;
  }
  if (keep_background)
    out.sheet = out.background;
  else
    out.sheet = std::move(out.background);
  for (const GaugeLine& g : w.gauges) {
    if (!g.problem.empty()) {
      warn(source_.panel_cfg, g.line, g.key + ": " + g.problem + "; not drawn");
      continue;
    }
    out.gauges.push_back(place(out.sheet, w, g));
    ++(out.gauges.back().live ? out.live : out.outlined);
  }
  return out;
}

// Lays one gauge line on the sheet: drawn live, or outlined.
PlacedGauge PanelDrawing::place(Frame& sheet, const Window& w, const GaugeLine& g) {
  Module& m = module_named(g.module);
  // A name of any length makes a label and a line of a sensible length.
  auto clipped = [](const std::string& name) {
    return name.size() <= 80
               ? name
               : name.substr(0, 64) + "... (" + std::to_string(name.size()) + " bytes)";
  };
  PlacedGauge p;
  p.line = g;
  p.label = clipped(g.module) + "!" + clipped(g.gauge);
  p.where = "[" + w.section + "] " + clipped(g.key) + " " + p.label;
  p.module_path = m.path;

  std::string why = m.why;
  const ModuleGauge* found = gauge_named(m, g.gauge);
  if (why.empty() && !found) why = files::file_name(m.path) + " has no gauge named " + g.gauge;
  if (found) p.gauge = found->name;
  int natural_w = found ? found->width : 0, natural_h = found ? found->height : 0;
  p.natural_width = natural_w;
  p.natural_height = natural_h;
  std::optional<std::pair<int, int>> size = gauge_size(g, natural_w, natural_h, p.where);

  if (why.empty() && size) {
    try {
      // The line's own gauge of its module.
      const Frame& natural = frame_of(m, found->name);
      if (natural.width != natural_w || natural.height != natural_h) {
        // What the file says and what the gauge drew differ: the drawing wins.
        size = gauge_size(g, natural.width, natural.height, p.where);
        p.natural_width = natural.width;
        p.natural_height = natural.height;
      }
      if (size) {
        DrawnSize drawn = DrawnSize::pixels(size->first, size->second);
        if (size->first == natural.width && size->second == natural.height)
          drawn = DrawnSize::times(1);
        lay(sheet, draw_at(natural, drawn), *g.x, *g.y);
        if (drawn_)
          *drawn_ << source_.command << ": " << p.where << " drawn at " << *g.x << "," << *g.y
                  << ", " << size->first << " x " << size->second << "\n";
        p.box = box_of(g, size);
        p.drawn = drawn;
        p.live = true;
        return p;
      }
    } catch (const HostError& e) {
      warnings_ << "panelhost: " << source_.command << ": " << p.where << ": " << e.what() << "\n";
      failed_ = true;
      p.box = box_of(g, size);
      p.failed = true;
      p.why = e.what();
      outline(sheet, p.box, p.label, FAILED);
      return p;
    }
  }
  if (!why.empty() && outlined_)
    *outlined_ << source_.command << ": " << p.where << " outlined: " << why << "\n";
  const bool unsized = !(g.width && g.height) && (natural_w <= 0 || natural_h <= 0);
  if (!size && unsized && !g.width) {
    warn(source_.panel_cfg, g.line,
         g.key + ": no size is given and its module does not say its own; outlined at " +
             std::to_string(UNKNOWN_SIDE) + " x " + std::to_string(UNKNOWN_SIDE));
    if (why.empty()) why = "no size is given and its module does not say its own";
  } else if (!size && unsized) {
    warn(source_.panel_cfg, g.line,
         g.key + ": no height is given and its module does not say its aspect; outlined square");
    if (why.empty()) why = "no height is given and its module does not say its aspect";
  }
  if (why.empty()) why = "its size is out of range (" + drawn_size_range() + ")";
  p.box = box_of(g, size);
  p.why = why;
  outline(sheet, p.box, p.label, OUTLINE);
  return p;
}

// The size the gauge line gives (asked_size); nothing when neither it nor
// the gauge says, or the size is out of range (said).
std::optional<std::pair<int, int>> PanelDrawing::gauge_size(const GaugeLine& g, int natural_w,
                                                            int natural_h,
                                                            const std::string& where) const {
  std::optional<std::pair<int, int>> asked = asked_size(g, natural_w, natural_h);
  if (!asked) return std::nullopt;
  const std::pair<int, int> s = *asked;
  if (!fits(s.first) || !fits(s.second)) {
    warn(source_.panel_cfg, g.line,
         where + " is " + std::to_string(s.first) + " x " + std::to_string(s.second) +
             "; a gauge is drawn at " + drawn_size_range() + "; outlined");
    return std::nullopt;
  }
  return s;
}

Frame PanelDrawing::compose(const DrawnWindow& window,
                            const std::function<const Frame*(size_t gauge)>& pictures,
                            const std::function<bool(size_t gauge)>& failure) {
  Frame sheet = window.background;
  for (size_t n = 0; n < window.gauges.size(); ++n) {
    const PlacedGauge& g = window.gauges[n];
    const Frame* picture = g.live ? pictures(n) : nullptr;
    if (picture)
      lay(sheet, *picture, g.box.x, g.box.y);
    else
      outline(sheet, g.box, g.label, g.failed || failure(n) ? FAILED : OUTLINE);
  }
  return sheet;
}

}  // namespace panelhost::viewer

// A panel window as the panel system shows it, for `panel` (a picture of
// each window) and `serve --panel` (the window live): the window's
// background scaled to its design size, each gauge line placed at its
// place and size with its module found where the panel system looks, and
// a line whose gauge cannot be drawn outlined with its reason.
//
// What gauges draw comes from the caller (FrameOf): `panel` runs each
// gauge to its first frame, the live panel draws what each gauge's session
// shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/drawn_size.h"
#include "panelcfg/panel_file.h"
#include "support/frame.h"

namespace panelhost {
struct ModuleGauge;
}

namespace panelhost::viewer {

// Where a panel's gauges are looked for.
struct PanelSource {
  const char* command = "panel";  // the command's name, which its messages start with
  std::string panel_cfg;
  std::vector<std::string> modules;  // module files given, found first by their file name
  std::string sim;                   // the simulator's folder; "" for the one above the panel's
};

// One gauge line of a window as laid out.
struct PlacedGauge {
  panelcfg::GaugeLine line;
  std::string label;        // "MODULE!GAUGE", each name clipped to a sensible length
  std::string where;        // "[Window00] gauge00 MODULE!GAUGE"
  std::string module_path;  // the module file found; "" when none
  std::string gauge;        // the module's gauge the line names; "" when it has none
  int natural_width = 0, natural_height = 0;  // the gauge's own size, as its module says
  PixelBox box;                               // in the window's pixels
  DrawnSize drawn;  // the size its picture is drawn at from its natural one
  bool live = false;
  bool failed = false;  // its module failed while drawing it
  std::string why;      // outlined: why
};

struct DrawnWindow {
  panelcfg::Window window;
  Frame background;  // at the window's design size, nothing on it (when kept)
  Frame sheet;       // the background with every gauge drawn or outlined
  std::vector<PlacedGauge> gauges;
  int live = 0, outlined = 0;
};

class PanelDrawing {
 public:
  // The gauge's natural picture (of the module's gauge, as it first draws);
  // throws HostError when the module fails.
  using FrameOf = std::function<Frame(const std::string& module_path, const std::string& gauge)>;

  // `drawn`: a line for each gauge drawn live, `outlined` for each outlined
  // for want of its module or gauge (null for none); `warnings`: what the
  // panel file or the drawing could not be sure of.
  PanelDrawing(PanelSource source, FrameOf frame_of, std::ostream* drawn, std::ostream* outlined,
               std::ostream& warnings);

  // The panel file read; throws CommandError when it cannot be, or is a
  // module. Its warnings are said.
  panelcfg::PanelFile read() const;
  // The windows to draw: the one numbered, or every one; throws
  // CommandError when there is none.
  std::vector<const panelcfg::Window*> chosen(const panelcfg::PanelFile& file,
                                              std::optional<int> window) const;
  // The window laid out and drawn; nothing when it cannot be (its size
  // unknown or out of range; said, and trouble() is then true). Without
  // `keep_background` the gauges are drawn on the background itself, and
  // the window's `background` is left empty.
  std::optional<DrawnWindow> draw_window(const panelcfg::Window& window,
                                         bool keep_background = true);
  // A warning about a line of the panel file.
  void warn(const std::string& where, int line, const std::string& text) const;

  bool failed() const { return failed_; }    // a module failed drawing its gauge
  bool trouble() const { return trouble_; }  // a window could not be drawn
  const std::string& panel_dir() const { return panel_dir_; }

  // The window with `pictures` on it: for each gauge, the picture drawn at
  // its box (null: its outline, in the colour of a failure when `failure`
  // says so), in line order, as draw_window lays them.
  static Frame compose(const DrawnWindow& window,
                       const std::function<const Frame*(size_t gauge)>& pictures,
                       const std::function<bool(size_t gauge)>& failure);

 private:
  struct Module;
  // A background as read, or the warning that says why there is none.
  struct Background {
    std::optional<Frame> frame;
    std::string where;  // the file the warning is about, and its line (0: none)
    int line = 0;
    std::string warning;
  };
  Module find_module(const std::string& name) const;
  Module& module_named(const std::string& name);
  static const ModuleGauge* gauge_named(const Module& m, const std::string& gauge);
  Background read_background(const panelcfg::Window& w) const;
  std::optional<Frame> said(Background b) const;
  void draw_frames(const panelcfg::Window& w);
  std::optional<std::pair<int, int>> window_size(const panelcfg::Window& w,
                                                 const Frame* background) const;
  std::optional<std::pair<int, int>> gauge_size(const panelcfg::GaugeLine& g, int natural_w,
                                                int natural_h, const std::string& where) const;
  PlacedGauge place(Frame& sheet, const panelcfg::Window& w, const panelcfg::GaugeLine& g);
  const Frame& frame_of(Module& m, const std::string& gauge);

  PanelSource source_;
  FrameOf frame_of_;
  std::ostream* drawn_;
  std::ostream* outlined_;
  std::ostream& warnings_;
  std::string panel_dir_, sim_;
  std::vector<std::pair<std::string, std::shared_ptr<Module>>> modules_;  // by lower-case name
  bool failed_ = false, trouble_ = false;
};

}  // namespace panelhost::viewer

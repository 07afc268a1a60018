// panelhost panel: an aircraft's panel windows as the panel system shows
// them. Each window's background scaled to its design size, each gauge of
// a module the host can load drawn live at its place and size, every other
// gauge an outline labelled with its gauge line's name (the drawing is
// viewer/panel_drawing's, which serve --panel shows live).
#include <algorithm>
#include <iostream>
#include <optional>

#include "commands.h"
#include "install/files.h"
#include "support/numbers.h"
#include "support/png.h"
#include "viewer/panel_drawing.h"

namespace panelhost {
namespace {

struct Options {
  std::optional<int> window;
  viewer::PanelSource source;
  std::string out = ".";
  PanelState state;
  bool quiet = false;  // -q: no line of what it wrote and drew
};

std::string two_digits(int n) {
  std::string digits = std::to_string(n);
  if (n < 10) digits.insert(digits.begin(), '0');
  return digits;
}

int draw_panel(const CommandArgs& args, const Options& o) {
  // As in the simulator's process, the system libraries a module imports
  // stay loaded once the first module that imports them has brought them
  // in: each next one finds them there, rather than the system loading
  // and unloading them again for every module.
  PinnedLibraries imports;
  viewer::PanelDrawing drawing(
      o.source,
      [&](const std::string& module, const std::string& gauge) {
        CommandArgs gauge_args = args;
        gauge_args.gauge = gauge;
        return render_state(gauge_args, module, o.state, &imports);
      },
      o.quiet ? nullptr : &std::cout, &std::cout, std::cerr);
  panelcfg::PanelFile file = drawing.read();
  std::vector<const panelcfg::Window*> windows = drawing.chosen(file, o.window);
  make_folder(o.out, "panel");

  std::vector<int> drawn;  // the window numbers drawn, the first section of each
  for (const panelcfg::Window* w : windows) {
    if (std::find(drawn.begin(), drawn.end(), w->number) != drawn.end()) {
      drawing.warn(o.source.panel_cfg, w->line,
                   "[" + w->section + "] is window " + std::to_string(w->number) +
                       " again; only its first section is drawn");
      continue;
    }
    drawn.push_back(w->number);
    std::optional<viewer::DrawnWindow> d = drawing.draw_window(*w, false);
    if (!d) continue;
    std::string out = install::join(o.out, "window" + two_digits(w->number) + ".png");
    write_png(d->sheet, out);
    if (!o.quiet)
      std::cout << wrote_line(out, d->sheet) << ": [" << w->section << "], " << d->live
                << (d->live == 1 ? " gauge" : " gauges") << " drawn, " << d->outlined
                << " outlined\n";
  }
  if (drawing.trouble()) return EXIT_CANNOT_RUN;
  return drawing.failed() ? EXIT_MODULE_FAILED : EXIT_HELD;
}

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
      {"--module", true, [&](const std::string& v) { o.source.modules.push_back(v); }, "FILE.gau"});
  options.push_back({"--sim", true, [&](const std::string& v) { o.source.sim = v; }, "SIM_DIR"});
  options.push_back({"-o", true, [&](const std::string& v) { o.out = v; }, "a folder"});
  options.push_back(quiet_option(o.quiet));
  std::vector<std::string> named = read_command_words("panel", args.words, options, 1);
  if (named.empty()) throw CommandError("panel: no panel file named (panel PANEL_CFG)");
  o.source.panel_cfg = named[0];
  return draw_panel(args, o);
}

}  // namespace panelhost

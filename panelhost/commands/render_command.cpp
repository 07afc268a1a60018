// panelhost render: one state of the gauge as a PNG. panelhost preview:
// every state worth looking at, and a contact sheet of them.
#include <iostream>

#include "commands.h"
#include "core/numbers.h"
#include "core/render.h"
#include "core/text.h"
#include "model/gauge.h"
#include "script/words.h"

namespace panelhost {
namespace {

struct State {
  std::vector<gauge::StateVar> vars;
  bool night = false;
  bool electrical_failure = false;
};

// Runs the gauge's life to its first frame in a state and returns the frame.
Frame render_state(const CommandArgs& args, const std::string& module, const State& state) {
  PanelHost host(args.host_options());
  host.load(module);
  for (const auto& [id, value] : state.vars) host.set_var(id, value);
  host.set_night(state.night);
  if (state.electrical_failure) host.set_failure(FAIL_SYSTEM_ELECTRICAL_PANELS, true);
  host.start();
  host.frame();
  Frame frame = host.canvas();
  host.kill();
  host.unload();
  return frame;
}

}  // namespace

int parse_scale(const std::string& text, const char* command) {
  std::optional<int> scale = parse_int(text);
  if (!scale || *scale < 1 || *scale > 16)
    throw HostError(std::string(command) + ": --scale takes a whole number from 1 to 16, not " +
                    text);
  return *scale;
}

int command_render(const CommandArgs& args) {
  std::string module, output;
  State state;
  int scale = 1;
  const std::vector<std::string>& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= w.size()) throw HostError(std::string("render: ") + option + " needs a value");
      return w[++i];
    };
    if (w[i] == "-o") {
      output = value("-o");
    } else if (w[i] == "--set") {
      const std::string& setting = value("--set");
      std::optional<Setting> set = parse_setting(setting);
      if (!set) throw HostError("render: --set takes ID=VALUE, such as 0x350=1, not " + setting);
      state.vars.push_back({set->id, set->value});
    } else if (w[i] == "--night") {
      state.night = true;
    } else if (w[i] == "--fail") {
      const std::string& what = value("--fail");
      if (what != "electrical")
        throw HostError("render: unknown failure " + what + " (electrical)");
      state.electrical_failure = true;
    } else if (w[i] == "--scale") {
      scale = parse_scale(value("--scale"), "render");
    } else if (w[i].size() > 1 && w[i][0] == '-') {
      throw HostError("render: unknown option " + w[i]);
    } else if (module.empty()) {
      module = w[i];
    } else {
      throw HostError("render: unexpected argument " + w[i]);
    }
  }
  if (module.empty()) throw HostError("render: no module named");
  if (output.empty()) throw HostError("render: no output file named (-o FILE.png)");
  write_png(scale_frame(render_state(args, module, state), scale), output);
  return 0;
}

// The states a designer wants to see, with the file each is written to.
int command_preview(const CommandArgs& args) {
  const std::vector<std::string>& w = args.words;
  if (w.size() != 2 && !(w.size() == 4 && w[2] == "--scale"))
    throw HostError("preview: usage: preview MODULE.gau DIRECTORY [--scale N]");
  const std::string& module = w[0];
  const std::string& dir = w[1];
  int scale = w.size() == 4 ? parse_scale(w[3], "preview") : 4;

  const auto& states = gauge::STATES;
  const Rgba panel = {62, 70, 76, 255};  // a painted panel behind the strip
  const Rgba ink = {236, 236, 228, 255};
  const int margin = 8 * scale;
  const int text_scale = std::max(1, scale / 2);
  const int label = text_height(text_scale);
  std::vector<Frame> tiles;
  for (const auto& s : states) {
    State state{{s.vars, s.vars + s.var_count}, s.night, s.electrical_failure};
    Frame frame = scale_frame(render_state(args, module, state), scale);
    write_png(frame, dir + "/" + s.file);
    tiles.push_back(frame);
  }
  // Each state under its label, one above the other.
  int width = 0, height = margin;
  for (size_t i = 0; i < tiles.size(); ++i) {
    width = std::max(
        {width, tiles[i].width + 2 * margin, text_width(states[i].label, text_scale) + 2 * margin});
    height += label + tiles[i].height + margin;
  }
  Frame sheet(width, height);
  for (Rgba& p : sheet.pixels) p = panel;
  int y = margin;
  for (size_t i = 0; i < tiles.size(); ++i) {
    draw_text(sheet, margin, y, states[i].label, text_scale, ink);
    y += label;
    paste(sheet, over_colour(tiles[i], panel), margin, y);
    y += tiles[i].height + margin;
  }
  write_png(sheet, dir + "/contact_sheet.png");
  std::cout << "preview: " << std::size(states) << " states and contact_sheet.png in " << dir
            << "\n";
  return 0;
}

}  // namespace panelhost

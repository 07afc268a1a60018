// panelhost render: one state of the gauge as a PNG. panelhost preview:
// every state worth looking at, and a contact sheet of them.
#include <iostream>

#include "commands.h"
#include "core/contact_sheet.h"
#include "core/drawn_size.h"
#include "core/render.h"
#include "script/explore.h"
#include "script/scenario.h"
#include "script/words.h"
#include "support/numbers.h"

namespace panelhost {

std::vector<CommandOption> panel_state_options(const char* command, PanelState& state) {
  std::string name = command;
  return {{"--set", true,
           [&state, name](const std::string& v) {
             Setting set = parse_set_option(v, name.c_str());
             state.vars.push_back({set.id, set.value});
           }},
          {"--night", false, [&state](const std::string&) { state.night = true; }},
          {"--fail", true, [&state, name](const std::string& v) {
             std::optional<uint32_t> key = parse_failure(v);
             if (!key)
               throw CommandError(name + ": unknown failure " + v + " (" + FAILURE_FORMS + ")");
             state.failures.push_back(*key);
           }}};
}

// Runs the gauge's life to its first frame in a state and returns the frame.
Frame render_state(const CommandArgs& args, const std::string& module, const PanelState& state,
                   PinnedLibraries* imports) {
  PanelHost host(args.host_options());
  host.load(module);
  if (imports) imports->hold(host.image().import_handles());
  set_state(host, state);
  host.start();
  host.frame();
  Frame frame = host.canvas();
  host.kill();
  host.unload();
  return frame;
}

int command_render(const CommandArgs& args) {
  std::string output;
  PanelState state;
  DrawnSizeOption size{"render"};
  std::vector<CommandOption> options = panel_state_options("render", state);
  options.insert(options.begin(), {"-o", true, [&](const std::string& v) { output = v; }});
  options.push_back({"--scale", true, [&](const std::string& v) { size.take_scale(v); }});
  options.push_back({"--size", true, [&](const std::string& v) { size.take_size(v); }, "WxH"});
  bool quiet = false;
  options.push_back(quiet_option(quiet));
  std::vector<std::string> named = read_command_words("render", args.words, options, 1);
  std::string module = named.empty() ? "" : named[0];
  if (module.empty()) throw CommandError("render: no module named");
  if (output.empty()) throw CommandError("render: no output file named (-o FILE.png)");
  Frame picture = draw_at(render_state(args, module, state), size.drawn());
  write_png(picture, output);
  if (!quiet) std::cout << wrote_line(output, picture) << std::endl;
  return 0;
}

// The states a designer wants to see, with the file each is written to.
int command_preview(const CommandArgs& args) {
  DrawnSizeOption size{"preview", 4};
  bool quiet = false;
  std::vector<std::string> named =
      read_command_words("preview", args.words,
                         {{"--scale", true, [&](const std::string& v) { size.take_scale(v); }},
                          {"--size", true, [&](const std::string& v) { size.take_size(v); }, "WxH"},
                          quiet_option(quiet)},
                         2);
  if (named.size() != 2) throw CommandError(usage_line("preview"));
  const std::string& module = named[0];
  const std::string& dir = named[1];
  make_folder(dir, "preview");

  // The states this gauge has, from what its records and first calls show.
  const std::vector<ShownState> states =
      states_worth_showing(explore_gauge(module, args.host_options()));
  std::vector<SheetPicture> pictures;
  for (const auto& s : states) {
    Frame natural = render_state(args, module, s.state);
    Frame frame = draw_at(natural, size.drawn());
    write_png(frame, dir + "/" + s.file + ".png");
    pictures.push_back({s.label, std::move(natural), std::move(frame)});
  }
  // Each under its label, what differs from the state above outlined.
  const Frame sheet = contact_sheet(pictures, size.drawn(), size.scale);
  write_png(sheet, dir + "/contact_sheet.png");
  if (!quiet)
    std::cout << wrote_line(dir + "/contact_sheet.png", sheet) << " and the " << states.size()
              << " states' pictures beside it" << std::endl;
  return 0;
}

}  // namespace panelhost

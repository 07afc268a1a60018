// panelhost render: one state of the gauge as a PNG. panelhost preview:
// every state worth looking at, and a contact sheet of them.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "core/drawn_size.h"
#include "core/render.h"
#include "script/explore.h"
#include "script/scenario.h"
#include "script/words.h"
#include "support/numbers.h"
#include "support/text.h"

namespace panelhost {
namespace {

// Differing pixels this close together are outlined as one area.
constexpr int AREA_GAP = 2;

// Where two pictures of one size differ: each cluster of differing pixels
// (pixels at most AREA_GAP apart joined) by the box around it, boxes that
// touch merged. None for pictures of different sizes.
std::vector<PixelBox> changed_areas(const Frame& a, const Frame& b) {
  std::vector<PixelBox> boxes;
  if (a.width != b.width || a.height != b.height) return boxes;
  const int w = a.width, h = a.height;
  std::vector<uint8_t> left(size_t(w) * size_t(h));  // differing, not yet in a box
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      left[size_t(y) * size_t(w) + size_t(x)] = !(a.at(x, y) == b.at(x, y));
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (!left[size_t(y0) * size_t(w) + size_t(x0)]) continue;
      int x1 = x0, y1 = y0, x2 = x0, y2 = y0;
      std::vector<std::pair<int, int>> todo = {{x0, y0}};
      left[size_t(y0) * size_t(w) + size_t(x0)] = 0;
      while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
        for (int ny = std::max(0, y - AREA_GAP); ny <= std::min(h - 1, y + AREA_GAP); ++ny)
          for (int nx = std::max(0, x - AREA_GAP); nx <= std::min(w - 1, x + AREA_GAP); ++nx) {
            uint8_t& here = left[size_t(ny) * size_t(w) + size_t(nx)];
            if (here) {
              here = 0;
              todo.push_back({nx, ny});
            }
          }
      }
      boxes.push_back({x1, y1, x2 - x1 + 1, y2 - y1 + 1});
    }
  }
  // Boxes that overlap or touch become the one box around both.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < boxes.size() && !merged; ++i)
      for (size_t j = i + 1; j < boxes.size() && !merged; ++j) {
        const PixelBox &p = boxes[i], &q = boxes[j];
        if (p.x > q.x + q.width || q.x > p.x + p.width || p.y > q.y + q.height ||
            q.y > p.y + p.height)
          continue;
        int x = std::min(p.x, q.x), y = std::min(p.y, q.y);
        boxes[i] = {x, y, std::max(p.x + p.width, q.x + q.width) - x,
                    std::max(p.y + p.height, q.y + q.height) - y};
        boxes.erase(boxes.begin() + std::ptrdiff_t(j));
        merged = true;
      }
  }
  return boxes;
}

// A frame `thickness` wide around `box`, `gap` pixels outside it, within
// the sheet.
void outline_box(Frame& sheet, const PixelBox& box, int gap, int thickness, Rgba colour) {
  const int x1 = box.x - gap - thickness, y1 = box.y - gap - thickness;
  const int x2 = box.x + box.width + gap + thickness, y2 = box.y + box.height + gap + thickness;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      const bool inside =
          x >= x1 + thickness && x < x2 - thickness && y >= y1 + thickness && y < y2 - thickness;
      if (!inside && sheet.contains(x, y)) sheet.at(x, y) = colour;
    }
}

}  // namespace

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
Frame render_state(const CommandArgs& args, const std::string& module, const PanelState& state) {
  PanelHost host(args.host_options());
  host.load(module);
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
  const Rgba panel = {62, 70, 76, 255};  // a painted panel behind the strip
  const Rgba ink = {236, 236, 228, 255};
  const Rgba changed = {64, 200, 255, 255};  // what differs from the state above
  std::vector<Frame> naturals, tiles;
  int scale = size.scale;  // the sheet's margins and labels grow with the picture
  for (const auto& s : states) {
    Frame natural = render_state(args, module, s.state);
    Frame frame = draw_at(natural, size.drawn());
    if (size.given_size && natural.height > 0)
      scale = std::clamp(frame.height / natural.height, 1, DrawnSize::MAX_SCALE);
    write_png(frame, dir + "/" + s.file + ".png");
    naturals.push_back(natural);
    tiles.push_back(frame);
  }
  const int margin = 8 * scale;
  const int text_scale = std::max(1, scale / 2);
  const int label = text_height(text_scale);
  // Each state under its label, one above the other.
  int width = 0, height = margin;
  for (size_t i = 0; i < tiles.size(); ++i) {
    width = std::max({width, tiles[i].width + 2 * margin,
                      text_width(states[i].label.c_str(), text_scale) + 2 * margin});
    height += label + tiles[i].height + margin;
  }
  Frame sheet(width, height);
  for (Rgba& p : sheet.pixels) p = panel;
  int y = margin;
  for (size_t i = 0; i < tiles.size(); ++i) {
    draw_text(sheet, margin, y, states[i].label.c_str(), text_scale, ink);
    y += label;
    paste(sheet, over_colour(tiles[i], panel), margin, y);
    // Outlined in each state: the pixels that differ from the state above
    // it, so that a change as faint as the lamp's by day shows.
    if (i > 0) {
      const Drawing drawing(naturals[i].width, naturals[i].height, size.drawn());
      const int line = std::max(1, scale / 2);
      for (const PixelBox& area : changed_areas(naturals[i - 1], naturals[i])) {
        PixelBox drawn = drawing.drawn_box(area);
        if (drawn.width <= 0 || drawn.height <= 0) continue;
        drawn.x += margin;
        drawn.y += y;
        outline_box(sheet, drawn, line, line, changed);
      }
    }
    y += tiles[i].height + margin;
  }
  write_png(sheet, dir + "/contact_sheet.png");
  if (!quiet)
    std::cout << wrote_line(dir + "/contact_sheet.png", sheet) << " and the " << states.size()
              << " states' pictures beside it" << std::endl;
  return 0;
}

}  // namespace panelhost

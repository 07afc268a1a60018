// The scenario writer, beside the parser that reads what it writes back: a
// session (serve's) kept as a scenario for `panelhost run`. Every action
// taken (a click, a variable set, the lighting, a failure) becomes a
// command, the frames run between actions become a `frames N` line, and
// each step ends with expectations for what followed: the events and sounds
// it caused, the variables it changed, and the icon and the lamp the last
// frame shows.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/drawn_size.h"
#include "core/panel_host.h"

namespace panelhost {

// The number as a scenario reads it back: 1, 0.5, -0, nan.
std::string scenario_number(double v);

// What the host shows at a moment: its variables, and the icon and the lamp
// in the last frame.
struct HostView {
  std::map<uint32_t, double> vars;
  bool has_icon = false;
  int icon = -1;  // -1 none, 0 nav, 1 gps
  bool has_lamp = false;
  bool lamp = false;
};

class Recorder {
 public:
  // Starts afresh on a module just started: its variables, lighting and
  // failures become the first step's commands, so the script replays from
  // a freshly started gauge; a size other than the natural one, too, as the
  // clicks are in its pixels.
  void begin(const std::string& module, const std::map<uint32_t, double>& vars, bool night,
             const std::set<uint32_t>& failures, DrawnSize drawn = {});

  // An action, as its scenario command ("click left 83 20"); closes the
  // open step with the host as it stands just before the action.
  void action(const std::string& command, const HostView& now);

  // What the module did during the open step.
  void frame_drawn() {
    ++frames_;
    drawn_ = true;
  }
  void event_sent(uint32_t id, uint32_t value) { events_.push_back({id, value}); }
  void sound_played(const std::string& name) { sounds_.push_back(name); }

  // The script so far, the open step closed with the host as it is now.
  std::string text(const HostView& now) const;

 private:
  std::vector<std::string> close_step(const HostView& now) const;
  void open_step(const std::map<uint32_t, double>& vars);

  std::vector<std::string> lines_;
  bool step_open_ = false;
  std::map<uint32_t, double> vars_at_start_;
  long long frames_ = 0;
  bool drawn_ = false;  // a frame has been drawn since the script began
  std::vector<PanelHost::SentEvent> events_;
  std::vector<std::string> sounds_;
};

}  // namespace panelhost

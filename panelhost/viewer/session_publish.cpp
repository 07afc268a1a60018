// What the session publishes: the host's calls and events moved into the
// trace and the recording, the panel as it stands, the click regions, and
// what the gauge's ids mean.
#include "model/gauge.h"
#include "model/simulator.h"
#include "script/scenario.h"
#include "script/words.h"
#include "session.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

std::vector<std::string> Session::failure_names(const PanelHost& host) {
  std::vector<std::string> names;
  for (uint32_t k : host.failures()) names.push_back(failure_name(k));
  return names;
}

json Session::facts() {
  const std::string a = hex(gauge::VAR_LAMP_A), b = hex(gauge::VAR_LAMP_B);
  json events = {
      {hex(gauge::EVENT_TOGGLE), "the selector's toggle"},
      {hex(gauge::EVENT_THIRD_BUTTON), "the third button's event: recorded, nothing more"}};
  // What the host does for an event, from the simulator's own table.
  size_t count = 0;
  const simulator::KeyEventRule* rules = simulator::key_events(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string id = hex(rules[i].event_id), does = simulator::describe(rules[i]);
    events[id] = events.contains(id) ? events[id].get<std::string>() + ": the host " + does : does;
  }
  const std::string selector = hex(gauge::VAR_SELECTOR);
  return {
      {"about", "A NAV/GPS selector: NAV or GPS lit as " + selector +
                    " stands, and a third button whose satellite picture lights while " + a +
                    " and " + b + " are both non-zero."},
      // What each click region is for, by its place in the mouse list.
      {"regions",
       {{std::to_string(gauge::SELECTOR_REGION),
         "NAV and GPS: toggles NAV and GPS (" + selector + "), with a click"},
        {std::to_string(gauge::THIRD_BUTTON_REGION),
         "the third button: sends event " + hex(gauge::EVENT_THIRD_BUTTON) +
             " and nothing more; its lamp follows " + a + " and " + b}}},
      {"lamp",
       "The lamp is the third button's own picture drawn at full brightness: at night "
       "it stands out, by day it differs from the unlit button in brightness only."},
      {"vars",
       {{hex(gauge::VAR_SELECTOR), "the selector: 0 lights NAV, 1 lights GPS"},
        {a, "the lamp's first condition: lit while this and " + b + " are non-zero"},
        {b, "the lamp's second condition: lit while this and " + a + " are non-zero"}}},
      {"events", events},
      {"failures",
       {{{"key", "electrical"},
         {"does", "the electrical panels fail: the selector is not drawn"}}}},
  };
}

// Moves what the host recorded since the last piece of work into the trace
// and the recording.
void Session::drain() {
  PanelHost& h = host();
  std::vector<TraceLine> lines;
  for (const BoundaryCall& c : h.trace().since(trace_mark_)) {
    if (c.var_id) seen_ids_.insert(c.var_id);
    bool sound = c.is(Call::PLAY_SOUND);
    if (sound) recorder_.sound_played(c.text);
    lines.push_back({0, sound ? LineKind::SOUND : LineKind::CALL, trace_names_.line(h, c), 0, ""});
  }
  for (const PanelHost::SentEvent& e : h.events().since(events_mark_)) {
    recorder_.event_sent(e.id, e.value);
    lines.push_back({0, LineKind::EVENT,
                     "event " + hex(e.id) + " sent, value " + std::to_string(e.value), 0, "",
                     e.id});
  }
  trace_mark_ = h.trace().mark();
  events_mark_ = h.events().mark();
  if (!lines.empty()) live_.add_calls(std::move(lines));
}

HostView Session::view() const {
  const PanelHost& h = host();
  HostView v;
  v.vars = h.vars();
  if (!h.loaded()) return v;
  if (const ElementState* icon = first_icon(h)) {
    v.has_icon = true;
    v.icon = drawn_icon(h, *icon);
  }
  if (h.elements().size() > gauge::LAMP) {
    v.has_lamp = true;
    v.lamp = element_drawn(h, h.elements()[gauge::LAMP]);
  }
  return v;
}

void Session::publish(const std::string* fault, const std::string* load_error) {
  const PanelHost& h = host();
  HostView v = view();
  PanelState s;
  s.module = options_.module_path;
  s.running = running_;
  s.night = h.night();
  s.failures = failure_names(h);
  for (uint32_t id : seen_ids_) s.vars[id] = 0.0;
  for (const auto& [id, value] : v.vars) s.vars[id] = value;
  if (v.has_icon) s.icon = v.icon;
  if (v.has_lamp) s.lamp = v.lamp;
  if (v.has_lamp && v.lamp) {
    // Where it is, as its element's record places it and its bitmap sizes it.
    const ElementState& lamp = h.elements()[gauge::LAMP];
    if (const HostImage* image = lamp.shown_image()) {
      const ELEMENT_HEADER* e = lamp.element;
      s.lamp_at =
          PixelBox{e->position.x - e->ofs.x, e->position.y - e->ofs.y, image->width, image->height};
      s.lamp_drawn =
          Drawing(h.canvas().width, h.canvas().height, options_.drawn).drawn_box(*s.lamp_at);
    }
  }
  live_.set_panel(std::move(s), fault, load_error);
  if (h.loaded()) {
    show_frame();
  } else {
    live_.clear_frame();
  }
  live_.changed();
}

void Session::show_frame() {
  const Frame& canvas = host().canvas();
  if (options_.drawn.natural()) {
    live_.set_frame(canvas, frame_count_);
    return;
  }
  if (canvas.width != shown_canvas_.width || canvas.height != shown_canvas_.height ||
      !(canvas.pixels == shown_canvas_.pixels)) {
    shown_canvas_ = canvas;
    live_.set_frame(draw_at(canvas, options_.drawn), frame_count_);
  } else {
    live_.set_frame_count(frame_count_);
  }
}

std::vector<Region> Session::regions_of(const PanelHost& host) const {
  std::vector<Region> out;
  const Drawing drawing(host.canvas().width, host.canvas().height, options_.drawn);
  const MOUSERECT* rects = host.mouse_rects();
  if (!rects || !host.mouse_registered()) return out;
  bool in_parent = false;
  const MouseList list = host.mouse_list();
  for (size_t n = 0; n < list.records.size(); ++n) {
    const MOUSERECT* r = list.records[n];
    if (r->rect_type == MOUSE_RECT_PARENT) in_parent = true;
    if (r->rect_type == MOUSE_RECT_END_PARENT) in_parent = false;
    if (r->rect_type != MOUSE_RECT_CHILD || !in_parent) continue;
    Region g;
    g.index = n;
    g.x = int(r->x);
    g.y = int(r->y);
    g.width = int(r->width);
    g.height = int(r->height);
    g.drawn = drawing.drawn_box({g.x, g.y, g.width, g.height});
    g.hand = r->cursor == CURSOR_HAND;
    if (!(r->mouse_flags & MOUSE_LEFTSINGLE)) {
      g.does = "takes no click";
    } else if (r->mouse_function) {
      g.does = "left click: runs the gauge's mouse routine";
    } else if (r->event_id) {
      g.does = "left click: the host sends event " + hex(r->event_id);
      g.event = r->event_id;
    } else {
      g.does = "left click: does nothing";
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace panelhost::viewer

// What the session publishes: the host's calls and events moved into the
// trace and the recording, the panel as it stands, the click regions, and
// what the gauge's ids mean.
#include <set>

#include "core/last_frame.h"
#include "model/our_gauge.h"
#include "model/simulator.h"
#include "script/words.h"
#include "session.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

// Names come from failure_name(), the same words the recording's "fail" and "repair" lines use and
// facts_of() gives as each failure's "key".
std::vector<std::string> Session::failure_names(const PanelHost& host) {
  std::vector<std::string> names;
  for (uint32_t k : host.failures()) names.push_back(failure_name(k));
  return names;
}

namespace {

// Our gauge's own words: only for our gauge (hosts_this_gauge).
json our_gauge_facts() {
  const std::string a = hex(gauge::VAR_LAMP_A), b = hex(gauge::VAR_LAMP_B);
  json events = {
      {hex(gauge::EVENT_TOGGLE), "the selector's toggle"},
      {hex(gauge::EVENT_THIRD_BUTTON), "the third button's event: recorded, nothing more"}};
  // What the host does for an event, from the host's own table.
  for (auto& [id, meaning] : events.items()) {
    // The ids are the object's keys, as hex text, so each is parsed back in base 16 before the
    // host's table is asked. Assigning to `meaning` changes `events` itself.
    std::string does = simulator::event_meaning(uint32_t(std::stoul(id, nullptr, 16)));
    if (!does.empty()) meaning = meaning.get<std::string>() + ": " + does;
  }
  const std::string selector = hex(gauge::VAR_SELECTOR);
  return {
      {"ours", true},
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

// Joins meanings rather than replacing them, as one id can be met several times: an event sent by
// regions 2 and 5 reads "sent by a click on region 2; sent by a click on region 5". An empty
// meaning adds no key.
void add_meaning(json& table, uint32_t id, const std::string& meaning) {
  if (meaning.empty()) return;
  const std::string key = hex(id);
  table[key] = table.contains(key) ? table[key].get<std::string>() + "; " + meaning : meaning;
}

}  // namespace

// Asked by began() once a module has started, so these texts are made per start, not per frame.
json Session::facts_of(const PanelHost& h) {
  if (hosts_this_gauge(h)) return our_gauge_facts();
  // Any other gauge, from its own records and the host's table: a variable
  // or an event the table knows by its meaning there, any other by its
  // number alone.
  json vars = json::object(), events = json::object(), failures = json::array();
  std::vector<ELEMENT_HEADER*> chain = static_chain(h);
  size_t icons = 0;
  std::set<uint32_t> keys;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ELEMENT_HEADER* e = chain[i];
    // The cast reads fields beyond the common header, so the whole ELEMENT_ICON has to pass
    // contains() first. An icon element that does not is left out of `icons` but still counts in
    // the chain's length.
    if (e->element_type == ELEMENT_TYPE_ICON && h.contains(e, sizeof(ELEMENT_ICON))) {
      ++icons;
      auto* icon = reinterpret_cast<const ELEMENT_ICON*>(e);
      add_meaning(vars, icon->source_var.id,
                  "chooses the icon element " + std::to_string(i + 1) + " shows (bitmap " +
                      hex(e->resource_id) + ", " + std::to_string(icon->picture_count) + " icons)");
    }
    // A set, so a failure key listed by several elements becomes one entry below, in key order.
    for (const FAILURE_RECORD* f : h.failure_list(e).records) keys.insert(f->key);
  }
  size_t regions = 0;
  if (h.mouse_rects()) {
    const MouseList list = h.mouse_list();
    for (size_t n = 0; n < list.records.size(); ++n) {
      const MOUSERECT* r = list.records[n];
      // Records of other types are skipped but still advance `n`, so the number in the text is the
      // place in the mouse list, the same as Region::index in regions_of(). With a parent record
      // at 0, its first child is region 1.
      if (r->rect_type != MOUSE_RECT_CHILD) continue;
      ++regions;
      if (r->event_id)
        add_meaning(events, r->event_id, "sent by a click on region " + std::to_string(n));
    }
  }
  size_t count = 0;
  const simulator::KeyEventRule* rules = simulator::key_events(&count);
  // The host's whole table goes in, whether or not this gauge's records name the ids.
  for (size_t i = 0; i < count; ++i) {
    add_meaning(events, rules[i].event_id, simulator::event_meaning(rules[i].event_id));
    add_meaning(vars, rules[i].var, simulator::variable_meaning(rules[i].var));
  }
  // A second walk of the chain for each key gathers who lists it, such as "element 1 (action 2),
  // element 3 (action 0)". Elements count from 1 here, regions from 0.
  for (uint32_t key : keys) {
    std::string fails;
    for (size_t i = 0; i < chain.size(); ++i) {
      for (const FAILURE_RECORD* f : h.failure_list(chain[i]).records) {
        if (f->key == key)
          fails += (fails.empty() ? "" : ", ") + std::string("element ") + std::to_string(i + 1) +
                   " (action " + std::to_string(f->action) + ")";
      }
    }
    failures.push_back({{"key", failure_name(key)}, {"does", "listed by " + fails}});
  }
  std::optional<std::string> name = h.text_at(h.gauge() ? h.gauge()->gauge_name : nullptr);
  std::string about = "Gauge " + (name ? "\"" + *name + "\"" : std::string("without a name")) +
                      ": " + std::to_string(chain.size()) + " elements (" + std::to_string(icons) +
                      " icons) and " + std::to_string(regions) +
                      " click regions, as its records give them. Its variables and events are "
                      "shown by number, with a meaning only where its records or the host's "
                      "table give one.";
  return {{"ours", false}, {"about", about},   {"regions", json::object()},
          {"vars", vars},  {"events", events}, {"failures", failures}};
}

// Has the same keys as the other facts, with empty tables, plus "module" false. load_first() also
// uses it when the file was copied but the module failed to load or start.
json Session::facts_of_no_module(const std::string& error) {
  return {{"ours", false},
          {"module", false},
          {"about", "No gauge to show: " + error},
          {"regions", json::object()},
          {"vars", json::object()},
          {"events", json::object()},
          {"failures", json::array()}};
}

// Moves what the host recorded since the last piece of work into the trace
// and the recording.
void Session::drain() {
  // Calls are moved first and events after them, so within one drain the trace shows events last,
  // whatever their order in time. Actions drain before they write their own line, which keeps
  // earlier sounds and events ahead of it in the recording.
  PanelHost& h = host();
  std::vector<TraceLine> lines;
  for (const BoundaryCall& c : h.trace().since(trace_mark_)) {
    // Remembered so that publish() lists the variable even while the host holds no value for it.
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
  // click() gathers its sounds and events from these same marks, so it has to read them before a
  // drain moves them on. bring_up() sets them back to 0 for a new host.
  trace_mark_ = h.trace().mark();
  events_mark_ = h.events().mark();
  if (!lines.empty()) live_.add_calls(std::move(lines));
}

// Reads the live host, so it belongs on the module thread. For another gauge, or with nothing
// loaded, only the variables are filled in and has_icon and has_lamp keep their defaults.
HostView Session::view() const {
  const PanelHost& h = host();
  HostView v;
  v.vars = h.vars();
  // The selector and the lamp are our gauge's; no other has them.
  if (!h.loaded() || !hosts_this_gauge(h)) return v;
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

// Null pointers pass no news of a fault or load error. reload() passes both, with an empty fault
// when the last good module runs again. The panel and the picture are set before changed() is
// called.
void Session::publish(const std::string* fault, const std::string* load_error) {
  const PanelHost& h = host();
  HostView v = view();
  PanelState s;
  s.module = options_.module_path;
  s.running = running_;
  s.night = h.night();
  s.failures = failure_names(h);
  // Seen ids go in as 0 first, then the host's values overwrite them: with 1 and 2 seen and only 2
  // set to 5, the state shows 1 as 0 and 2 as 5.
  for (uint32_t id : seen_ids_) s.vars[id] = 0.0;
  for (const auto& [id, value] : v.vars) s.vars[id] = value;
  if (v.has_icon) s.icon = v.icon;
  if (v.has_lamp) s.lamp = v.lamp;
  if (v.has_lamp && v.lamp) {
    // Where it is, as its element's record places it and its bitmap sizes it.
    const ElementState& lamp = h.elements()[gauge::LAMP];
    if (const HostImage* image = lamp.shown_image()) {
      const ELEMENT_HEADER* e = lamp.element;
      // The corner is position less offset, in canvas pixels: position (100, 40) with offset (5,
      // 8) gives (95, 32).
      s.lamp_at =
          PixelBox{e->position.x - e->ofs.x, e->position.y - e->ofs.y, image->width, image->height};
      // The same box in the pixels of the picture as served.
      s.lamp_drawn =
          Drawing(h.canvas().width, h.canvas().height, options_.drawn).drawn_box(*s.lamp_at);
    }
  }
  if (h.loaded()) {
    for (const ElementState& e : h.elements()) {
      PanelState::Element shown;
      shown.bitmap = e.element->resource_id;
      const char* kind = element_type_name(e.element->element_type);
      shown.kind = kind ? kind : "type " + std::to_string(e.element->element_type);
      // Drawn by the host's rules: not hidden at the last update, and not
      // failed out by an active failure of its list.
      uint32_t flags = e.updated ? e.flags_at_update : e.element->image_flags;
      const bool failed = failed_out(e.element, h.image(), h.failures());
      // The flags are those of the last update, or the record's own before any update, while
      // failures are taken as they stand now. An element without an image is not drawn either.
      shown.drawn = !(flags & IMAGE_HIDDEN) && !failed && e.shown_image();
      // An icon element that is not drawn reports -1 instead of the icon it would show.
      if (e.element->element_type == ELEMENT_TYPE_ICON)
        shown.icon = shown.drawn ? e.current_icon : -1;
      s.elements.push_back(std::move(shown));
    }
  }
  live_.set_panel(std::move(s), fault, load_error);
  // A module stopped by a fault is still loaded, so its last picture stays; once unloaded, the
  // picture is cleared.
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
  // The sizes are compared as well as the pixels, since a 2 x 6 and a 3 x 4 canvas hold equally
  // many. began() empties shown_canvas_, so a fresh module's first picture is not taken for the
  // old one.
  if (canvas.width != shown_canvas_.width || canvas.height != shown_canvas_.height ||
      !(canvas.pixels == shown_canvas_.pixels)) {
    shown_canvas_ = canvas;
    live_.set_frame(draw_at(canvas, options_.drawn), frame_count_);
  } else {
    // The picture stands, but the frame count still has to move on.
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
    // The list is flat, so this flag tracks whether a record lies between a parent and its end.
    // For parent, child, end, child only record 1 becomes a region.
    if (r->rect_type == MOUSE_RECT_PARENT) in_parent = true;
    if (r->rect_type == MOUSE_RECT_END_PARENT) in_parent = false;
    if (r->rect_type != MOUSE_RECT_CHILD || !in_parent) continue;
    Region g;
    // The place in the mouse list, not in `out`; the facts key their region texts by it.
    g.index = n;
    g.x = int(r->x);
    g.y = int(r->y);
    g.width = int(r->width);
    g.height = int(r->height);
    g.drawn = drawing.drawn_box({g.x, g.y, g.width, g.height});
    g.hand = r->cursor == CURSOR_HAND;
    // The order of these tests decides the text: without the left-click flag nothing else counts,
    // and a record with both a routine and an event is described by its routine, with `event` left
    // unset.
    if (!(r->mouse_flags & MOUSE_LEFTSINGLE)) {
      g.does = "takes no click";
    } else if (r->mouse_function) {
      g.does = "left click: runs the gauge's mouse routine";
    } else if (r->event_id) {
      // Its meaning the page adds, from the facts.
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

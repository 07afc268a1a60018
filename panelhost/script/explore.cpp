/*
 * Finds out what a gauge responds to by running it once, then turns what it found into work for
 * other commands. explore_gauge loads and drives the gauge in a host of its own and fills a
 * GaugeFacts from the records, the installed mouse list and the call trace. states_worth_showing
 * and random_session need only those facts and no host, so both can be repeated from the same
 * facts. The order of the vectors in the facts matters: the random session picks from them by
 * index, so a changed order gives a different session for the same seed.
 */
#include "explore.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "model/our_gauge.h"
#include "support/numbers.h"
#include "words.h"

namespace panelhost {
namespace {

// A linear search instead of a set, because the ids have to stay in the order they were first
// seen.
void add_once(std::vector<uint32_t>& ids, uint32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Stricter than == on zeros and looser on NaN: 0.0 and -0.0 count as two numbers, while any NaN
// equals any other. random_session uses it to keep its value list free of repeats.
bool same_number(double a, double b) {
  return (a == b && std::signbit(a) == std::signbit(b)) || (std::isnan(a) && std::isnan(b));
}

// What the records say, read from the chain and the installed mouse list.
void read_records(const PanelHost& host, GaugeFacts& f) {
  // Several elements may carry the same failure key; the set keeps one of each and gives them back
  // in ascending order.
  std::set<uint32_t> keys;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    // The whole ELEMENT_ICON has to lie within what the host knows before the header is read as
    // one; an icon that fails this is left out of the facts.
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON))) {
      auto* icon = reinterpret_cast<const ELEMENT_ICON*>(e);
      // One entry for each icon element, so two icons on the same variable give two entries here
      // but a single id in vars.
      f.icons.push_back({icon->source_var.id, int(icon->picture_count)});
      add_once(f.vars, icon->source_var.id);
    }
    for (const FAILURE_RECORD* r : host.failure_list(e).records) keys.insert(r->key);
  }
  f.failures.assign(keys.begin(), keys.end());
}

void read_installed(const PanelHost& host, GaugeFacts& f) {
  // The size handed over at install wins; the root element's first image is the fallback, and with
  // neither the size stays 0 x 0.
  if (const PIXPOINT* size = host.mouse_size_at_install()) {
    f.width = size->x;
    f.height = size->y;
  } else if (!host.elements().empty() && !host.elements()[0].images.empty()) {
    f.width = host.elements()[0].images[0]->width;
    f.height = host.elements()[0].images[0]->height;
  }
  if (!host.mouse_rects()) return;
  for (const MOUSERECT* r : host.mouse_list().records) {
    if (r->rect_type != MOUSE_RECT_CHILD) continue;
    // Five x values by five y values, 25 points a region, x in the outer loop. For x = 10 and
    // width = 20 the x values are 9, 10, 20, 29 and 30: just outside, first pixel, middle, last
    // pixel, just outside. explore_gauge relies on both the count and the order to find the
    // middle.
    for (int x : {r->x - 1, r->x, r->x + r->width / 2, r->x + r->width - 1, r->x + r->width})
      for (int y : {r->y - 1, r->y, r->y + r->height / 2, r->y + r->height - 1, r->y + r->height})
        f.points.push_back({x, y});
  }
}

std::string setting_text(const std::vector<StateVar>& vars) {
  std::string s;
  for (size_t i = 0; i < vars.size(); ++i) {
    // Commas between settings and "and" before the last: three come out as "a = 0, b = 0 and c =
    // 0".
    if (i) s += i + 1 == vars.size() ? " and " : ", ";
    s += hex(vars[i].id);
    s += " = ";
    s += number_text(vars[i].value);
  }
  return s;
}

}  // namespace

GaugeFacts explore_gauge(const std::string& module, const HostOptions& options) {
  GaugeFacts f;
  HostOptions quiet = options;
  // The caller's callback is not told of the calls made while exploring.
  quiet.on_call = nullptr;
  PanelHost host(quiet);
  host.load(module);
  // Read before any call into the gauge, so these facts are kept even if the first call faults,
  // and so the icons' variables come first in vars.
  read_records(host, f);
  try {
    host.query();
    host.install();
    read_installed(host, f);
    host.initialize();
    // Updates alone, which read the variables: a gauge whose drawing
    // faults is found out where it is drawn, not here.
    host.update();
    // Index 12 is x number 2 and y number 2 of the five by five, 2 * 5 + 2. The step of 25 must
    // change together with the points read_installed makes.
    for (size_t i = 0; i < f.points.size(); i += 25) {
      // The middle of each region: the 13th of its 25 points.
      host.click(f.points[i + 12]);
      host.update();
    }
    host.kill();
  } catch (const HostError&) {
    // A gauge that faults is explored as far as it went.
  }
  // Outside the try, so the calls traced before a fault still count. An id of 0 is passed over.
  for (const BoundaryCall& c : host.trace().since()) {
    if ((c.is(Call::INITIALIZE_VAR) || c.is(Call::LOOKUP_VAR)) && c.var_id) {
      add_once(f.vars, c.var_id);
      bool icon = false;
      for (const GaugeFacts::Icon& i : f.icons) icon = icon || i.var == c.var_id;
      if (!icon) add_once(f.rule_vars, c.var_id);
    }
  }
  host.unload();
  return f;
}

std::vector<ShownState> states_worth_showing(const GaugeFacts& f) {
  std::vector<ShownState> out;
  // Every icon at its first picture and every other variable at 0.
  std::vector<StateVar> base;
  for (uint32_t id : f.vars) base.push_back({id, 0});
  // Works on its own copy and returns it, so base stays untouched; an id that is not in the list
  // changes nothing.
  auto with = [&](std::vector<StateVar> vars, uint32_t id, double value) {
    for (StateVar& v : vars) {
      if (v.id == id) v.value = value;
    }
    return vars;
  };
  out.push_back({"all_zero",
                 base.empty() ? "as it starts" : "all 0: " + setting_text(base),
                 {base, false, {}}});
  std::vector<StateVar> last = base;  // each icon at its last picture
  for (const GaugeFacts::Icon& icon : f.icons) {
    // Starts at 1 because all_zero already shows picture 0: an icon of 4 pictures adds states for
    // 1, 2 and 3. At most 63 are added for one icon.
    for (int k = 1; k < icon.count && k < 64; ++k) {
      std::vector<StateVar> vars = with(base, icon.var, k);
      out.push_back({hex(icon.var) + "_is_" + std::to_string(k),
                     hex(icon.var) + " = " + std::to_string(k),
                     {vars, false, {}}});
    }
    if (icon.count > 1) last = with(last, icon.var, icon.count - 1);
  }
  // The two differ in the icons: rules leaves them at picture 0, night has them at their last
  // picture. Both then get each rule variable set to 1.
  std::vector<StateVar> rules = base, night = last;
  std::string rule_names;
  for (size_t i = 0; i < f.rule_vars.size(); ++i) {
    rules = with(rules, f.rule_vars[i], 1);
    night = with(night, f.rule_vars[i], 1);
    if (i) rule_names += '_';
    rule_names += hex(f.rule_vars[i]);
  }
  std::vector<StateVar> set_ones;
  for (uint32_t id : f.rule_vars) set_ones.push_back({id, 1});
  // Without rule variables this state would only repeat all_zero.
  if (!f.rule_vars.empty())
    out.push_back({rule_names + "_set", setting_text(set_ones), {rules, false, {}}});
  out.push_back({"night",
                 "night: " + (night.empty() ? "as it starts" : setting_text(night)),
                 {night, true, {}}});
  for (uint32_t key : f.failures) {
    out.push_back({"failure_" + failure_name(key),
                   "failure " + failure_name(key) + (last.empty() ? "" : ": " + setting_text(last)),
                   {last, false, {key}}});
  }
  return out;
}

std::vector<ScenarioCommand> random_session(uint64_t seed, uint32_t steps, const GaugeFacts& f) {
  // Draws are reduced with % and not with the standard distributions, whose results may differ
  // between libraries, while this engine's sequence is fixed by the standard. Adding, removing or
  // reordering a draw below changes the session a seed stands for.
  std::mt19937_64 rng(seed);
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                2.0,
                                -1.0,
                                0.5,
                                std::numeric_limits<double>::quiet_NaN(),
                                INFINITY,
                                -INFINITY,
                                1e-300,
                                1e300,
                                -1e300,
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                std::numeric_limits<double>::denorm_min(),
                                FLT_MIN,
                                FLT_MAX,
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0)};
  // Each icon's pictures, and the one past its last.
  for (const GaugeFacts::Icon& icon : f.icons) {
    // For a count of 4, k runs from 0 to 4; 0, 1 and 2 are in the list already, so 3 and 4 are
    // added.
    for (int k = 0; k <= icon.count && k <= 64; ++k) {
      bool known = false;
      for (double v : values) known = known || same_number(v, k);
      if (!known) values.push_back(k);
    }
  }
  const std::vector<uint32_t>& ids = f.vars;
  const std::vector<PIXPOINT>& points = f.points;
  // The failures its elements carry; the electrical one when they carry none.
  std::vector<uint32_t> failures = f.failures;
  if (failures.empty()) failures.push_back(FAIL_SYSTEM_ELECTRICAL_PANELS);
  // Whether each failure is raised now, index for index with failures, so a repair only ever
  // follows a fail of the same key.
  std::vector<bool> failed(failures.size(), false);
  using Button = PanelHost::MouseButton;
  static const Button buttons[] = {Button::LEFT, Button::LEFT, Button::LEFT, Button::RIGHT,
                                   Button::MIDDLE};
  // Clicks "anywhere near" it fall within the margin every random click of
  // the host's is drawn in, on every side.
  constexpr int CLICK_MARGIN = gauge::CLICK_MARGIN;
  // The margin is counted on both sides: with a width of 100 and a margin of m, x falls between -m
  // and 99 + m. A size of 0 still leaves the margins to click in.
  const uint64_t wide = uint64_t(std::max(f.width, 0) + 2 * CLICK_MARGIN);
  const uint64_t high = uint64_t(std::max(f.height, 0) + 2 * CLICK_MARGIN);
  std::vector<ScenarioCommand> out;
  // Each step as a scenario would write it, which names it in the findings.
  auto add = [&](ScenarioCommand c, std::string text) {
    c.line = int(out.size()) + 1;
    c.text = std::move(text);
    out.push_back(std::move(c));
  };
  bool night = false;
  while (out.size() < steps) {
    // Out of 100: 30 sets, 30 clicks, 30 frames, 5 changes of day and night, 5 failures. A gauge
    // without variables turns the sets into clicks. Each turn adds exactly one command, so the
    // loop ends at steps.
    uint32_t pick = uint32_t(rng() % 100);
    ScenarioCommand c;
    if (pick < 30 && !ids.empty()) {
      c.kind = ScenarioCommand::SET;
      c.value = values[rng() % values.size()];
      c.id = ids[rng() % ids.size()];
      add(c, "set " + hex(c.id) + " " + number_text(c.value));
    } else if (pick < 60) {
      c.kind = ScenarioCommand::CLICK;
      // Three clicks in four land on a point in or around a region, the rest anywhere within the
      // margin; with no points, all are of the second kind.
      if (!points.empty() && rng() % 4) {
        c.point = points[rng() % points.size()];
      } else {
        const uint64_t x = rng();
        c.point = {int32_t(x % wide) - CLICK_MARGIN, int32_t(rng() % high) - CLICK_MARGIN};
      }
      c.button = buttons[rng() % std::size(buttons)];
      add(c, std::string("click ") + button_name(c.button) + " " + std::to_string(c.point.x) + " " +
                 std::to_string(c.point.y));
    } else if (pick < 90) {
      c.kind = ScenarioCommand::FRAMES;
      c.count = int(1 + rng() % 3);
      add(c, "frames " + std::to_string(c.count));
    } else if (pick < 95) {
      night = !night;
      c.kind = night ? ScenarioCommand::NIGHT : ScenarioCommand::DAY;
      add(c, night ? "night" : "day");
    } else {
      // With a single failure no number is drawn for the choice.
      size_t which = failures.size() > 1 ? size_t(rng() % failures.size()) : 0;
      failed[which] = !failed[which];
      c.kind = failed[which] ? ScenarioCommand::FAIL : ScenarioCommand::REPAIR;
      c.id = failures[which];
      add(c, std::string(failed[which] ? "fail " : "repair ") + failure_name(c.id));
    }
  }
  return out;
}

}  // namespace panelhost

// validate's robustness checks: routines before the service table is
// filled, a long seeded random run with every rule checked at each step and
// the module's data compared afterwards, and many loads and unloads.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "check.h"
#include "model/gauge_records.h"
#include "module_data.h"
#include "support/dib.h"
#include "support/numbers.h"
#include "support/pe_file.h"
#include "support/pinned_libraries.h"

namespace panelhost {
namespace {

using Button = PanelHost::MouseButton;

// The points a click tries on and beside a span of pixels: a pixel either
// side of each edge, the edges, and the middle.
std::array<int32_t, 5> edge_points(int32_t from, int32_t size) {
  return {from - 1, from, from + size / 2, from + size - 1, from + size};
}

// The same for our gauge, across and down: the edges of its strip and of
// each region of its mouse list.
struct OurEdges {
  std::vector<int32_t> xs, ys;
  OurEdges() {
    auto add = [](std::vector<int32_t>& to, int32_t from, int32_t size) {
      for (int32_t v : edge_points(from, size))
        if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
    };
    add(xs, 0, gauge::WIDTH);
    add(ys, 0, gauge::HEIGHT);
    for (const gauge_records::Rect& r : gauge_records::RECTS) {
      if (r.type != MOUSE_RECT_CHILD) continue;
      add(xs, r.x, r.width);
      add(ys, r.y, r.height);
    }
  }
};

// A host that calls the gauge before it has handed over its service table
// must not bring the module down.
CheckOutcome check_no_table(const std::string& module, const CheckOptions& options) {
  HostOptions host_options = options.host_options();
  host_options.fill_import_table = false;
  PanelHost host(host_options);
  host.load(module);
  const std::function<void()> routines[] = {
      [&] { host.query(); },  [&] { host.install(); },   [&] { host.initialize(); },
      [&] { host.update(); }, [&] { host.generate(1); }, [&] { host.draw(); },
      [&] { host.kill(); },
  };
  for (const auto& call : routines) {
    try {
      call();
    } catch (const HostError& e) {
      return fail(std::string("without a service table, ") + e.what());
    }
  }
  // The mouse routine is only reachable once install has handed the list
  // over: hand over the table for that, then take it back.
  IMPORT_ENTRY* entry = host.panels_entry();
  entry->table = host.service_table();
  host.query();
  host.install();
  entry->table = nullptr;
  for (const MOUSERECT* r : host.mouse_list().records) {
    if (!r->mouse_function) continue;
    try {
      host.call_mouse_routine(r->mouse_function, {r->x, r->y}, MOUSE_LEFTSINGLE);
    } catch (const HostError& e) {
      return fail(std::string("without a service table, ") + e.what());
    }
  }
  entry->table = host.service_table();
  host.kill();
  return pass();
}

// A seeded stream of host calls: lifecycle routines in any order, frames,
// clicks anywhere with any button, and variable values drawn from the
// special doubles and from random bit patterns.
//
// Held to the panel system's rules, the variables are the gauge's own (its
// icons' and the records it has handed over so far), the clicks fall on and
// around its own regions and its root's size; held to our gauge's facts,
// they are our gauge's.
class RandomSequence {
 public:
  explicit RandomSequence(uint64_t seed) : rng_(seed) {}

  // Runs one operation; "" when the gauge kept the contract.
  std::string step(PanelHost& host, Contract& c) {
    const bool ours = c.rules() == Contract::OUR_GAUGE;
    uint32_t pick = uint32_t(rng_() % 100);
    if (pick < 30) {
      static const uint32_t our_ids[] = {gauge::VAR_SELECTOR, gauge::VAR_LAMP_A, gauge::VAR_LAMP_B};
      if (ours) {
        host.set_var(our_ids[rng_() % 3], value());
      } else {
        std::vector<uint32_t> ids = gauge_variables(host, c);
        if (!ids.empty()) host.set_var(ids[rng_() % ids.size()], value());
      }
      return "";
    }
    if (pick >= 66 && pick < 88 && !ours) return c.click(gauge_point(host), button());
    if (pick < 50) {
      std::string err = c.update();
      if (err.empty()) err = c.generate(phase());
      if (err.empty()) err = c.draw();
      return err;
    }
    if (pick < 58) return c.update();
    if (pick < 62) return c.generate(phase());
    if (pick < 66) return c.draw();
    if (pick < 88) return c.click(point(), button());
    if (pick < 91) return c.query();
    if (pick < 94) return c.install(rng_() % 2 ? host.module_handle() : uint32_t(rng_()));
    if (pick < 97) return c.initialize();
    return c.kill();
  }

 private:
  double value() {
    static const double special[] = {
        0.0,
        -0.0,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(),
        INFINITY,
        -INFINITY,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::nextafter(DBL_MIN, 0.0),  // the largest subnormal
        DBL_MIN,
        -DBL_MIN,
        1.0,
        -1.0,
        std::nextafter(1.0, 0.0),
        std::nextafter(1.0, 2.0),
        2.0,
        0.5,
        DBL_MAX,
        -DBL_MAX,
    };
    uint32_t pick = uint32_t(rng_() % 4);
    if (pick < 2) return special[rng_() % (sizeof special / sizeof special[0])];
    if (pick == 2) {
      uint64_t bits = rng_();
      double d;
      memcpy(&d, &bits, sizeof d);
      return d;
    }
    return std::uniform_real_distribution<double>(-4, 4)(rng_);
  }

  uint32_t phase() { return rng_() % 2 ? 0u : uint32_t(rng_()); }

  // Half the clicks on the edges of the regions, half anywhere near the gauge.
  PIXPOINT point() {
    static const OurEdges edges;
    if (rng_() % 2) return {edges.xs[rng_() % edges.xs.size()], edges.ys[rng_() % edges.ys.size()]};
    const uint64_t x = rng_();
    return gauge::near_point(x, rng_());
  }

  // Half on the edges of the gauge's regions, half anywhere on or near it.
  PIXPOINT gauge_point(const PanelHost& host) {
    if (!size_.x) size_ = root_size(host);
    const MouseList list = host.mouse_list();
    if (rng_() % 2 && !list.records.empty()) {
      const MOUSERECT* r = list.records[rng_() % list.records.size()];
      const std::array<int32_t, 5> xs = edge_points(r->x, r->width);
      const std::array<int32_t, 5> ys = edge_points(r->y, r->height);
      return {xs[rng_() % xs.size()], ys[rng_() % ys.size()]};
    }
    const uint64_t x = rng_() % uint64_t(size_.x + 2 * gauge::CLICK_MARGIN);
    const uint64_t y = rng_() % uint64_t(size_.y + 2 * gauge::CLICK_MARGIN);
    return {int32_t(x) - gauge::CLICK_MARGIN, int32_t(y) - gauge::CLICK_MARGIN};
  }

  // The root's bitmap's size, which the host gives the gauge.
  static PIXPOINT root_size(const PanelHost& host) {
    PIXPOINT size = {1, 1};
    ELEMENT_HEADER* root = host.root();
    if (!root || !host.contains(root, sizeof *root)) return size;
    try {
      std::optional<DibHeader> h = read_dib_header(host.image().bitmap_resource(root->resource_id));
      if (h && h->width > 0 && h->rows() > 0 && h->rows() < 65536 && h->width < 65536)
        size = {h->width, int32_t(h->rows())};
    } catch (const HostError&) {
    }
    return size;
  }

  Button button() {
    uint32_t pick = uint32_t(rng_() % 10);
    return pick < 8 ? Button::LEFT : pick == 8 ? Button::RIGHT : Button::MIDDLE;
  }

  std::mt19937_64 rng_;
  PIXPOINT size_ = {0, 0};
};

std::string sequence_name(const CheckOptions& o) {
  return std::to_string(o.operations) + " operations, seed " + hex(o.seed);
}

CheckOutcome check_sequence(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  RandomSequence sequence(options.seed);
  for (uint32_t n = 0; n < options.operations; ++n) {
    std::string err;
    try {
      err = sequence.step(s.host, *s.contract);
    } catch (const HostError& e) {
      err = e.what();
    }
    if (!err.empty())
      return fail("operation " + std::to_string(n + 1) + " of seed " + hex(options.seed) + ": " +
                  err);
  }
  return pass(sequence_name(options));
}

// After the whole sequence, the module's writable data holds what it held
// at load but for the host's own fields and the lamp's hidden bit.
CheckOutcome check_writes(const std::string& module, const CheckOptions& options) {
  StagedModule s(module, options);
  std::vector<SectionBytes> at_load = snapshot_writable(s.host);
  RandomSequence sequence(options.seed);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < options.operations; ++n) {
    try {
      sequence.step(s.host, *s.contract);
    } catch (const HostError& e) {
      return fail("the sequence stopped at operation " + std::to_string(n + 1) + ": " + e.what());
    }
  }
  const std::chrono::duration<double> took_s = std::chrono::steady_clock::now() - t0;
  const bool panel = options.rules == Contract::PANEL_RULES;
  ChangeMask mask = allowed_changes(s.host, s.contract->vars_seen(), s.contract->rects(), panel);
  std::vector<ChangedByte> changed = unexpected_changes(s.host, at_load, mask);
  if (changed.empty()) {
    char took[80];
    snprintf(took, sizeof took, ", %.1f s, 0 stray bytes", took_s.count());
    return pass(sequence_name(options) + took);
  }
  std::vector<std::string> shown;
  for (size_t i = 0; i < changed.size() && i < 8; ++i) shown.push_back(changed[i].describe());
  std::string more =
      changed.size() > 8 ? "; and " + std::to_string(changed.size() - 8) + " more" : "";
  return fail(std::to_string(changed.size()) + " byte" + (changed.size() > 1 ? "s" : "") +
              (panel ? " of the records the host reads changed beyond the host's fields and the "
                       "elements' hidden bits: "
                     : " changed beyond the host's fields and the lamp bit: ") +
              join(shown, "; ") + more);
}

// Handles the process has open, by probing handle values: not every
// system counts them for GetProcessHandleCount. (Reading the system's list
// of every process's handles is one call, but with it validate runs on a
// loaded machine were seen to hang; left for later.) Each probe is a call
// into the system, so the probing ends after FREE_RUN free values in a row
// beyond the last open one. A new handle takes a value freed before or the
// next one past every value handed out, so a handle open above such a run
// means the process once held more than FREE_RUN handles at once; the whole
// range of values would cost sixteen times the calls.
constexpr uintptr_t HANDLE_STEP = 4;
constexpr uintptr_t FREE_RUN = 1024;
constexpr uintptr_t LAST_HANDLE_VALUE = 0xfffc;

uint32_t open_handles() {
  uint32_t n = 0;
  DWORD flags;
  uintptr_t free_in_a_row = 0;
  for (uintptr_t v = HANDLE_STEP; v <= LAST_HANDLE_VALUE && free_in_a_row < FREE_RUN;
       v += HANDLE_STEP) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) {
      ++n;
      free_in_a_row = 0;
    } else {
      ++free_in_a_row;
    }
  }
  return n;
}

// How many loads and unloads robust.reload makes. What outlasts an unload
// is outside the module's image (a handle it opened, the module left
// loaded): a handle leaked at any load stays open and is counted at the
// end, and a module left loaded is found at its first unload, so each load
// is judged whatever their number. Each costs the system's loader a few
// dozen calls into the system, a few milliseconds, far more on a busy
// machine; a leak of one handle a load shows here as a hundred.
constexpr int LOADS = 100;

CheckOutcome check_reload(const std::string& module, const CheckOptions& options) {
  // The system libraries the module imports stay loaded, as they are in
  // the simulator; what is measured is the module's own load and unload.
  std::vector<std::string> imports;
  for (const PeImport& i : read_pe_file(module).imports) imports.push_back(i.dll);
  const PinnedLibraries pinned(imports);

  auto cycle = [&]() -> std::string {
    PanelHost host(options.host_options());
    host.load(module);
    host.start();
    host.frame();
    host.kill();
    uint32_t base = host.module_handle();
    host.unload();
    HMODULE still;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(uintptr_t(base)), &still))
      return "the module stays loaded after it is unloaded";
    return "";
  };
  for (int i = 0; i < 3; ++i) {
    std::string err = cycle();
    if (!err.empty()) return fail(err);
  }
  uint32_t before = open_handles();
  for (int i = 0; i < LOADS; ++i) {
    std::string err = cycle();
    if (!err.empty()) return fail("load " + std::to_string(i + 1) + ": " + err);
  }
  uint32_t after = open_handles();
  if (after > before)
    return fail("open handles grew by " + std::to_string(after - before) + ", from " +
                std::to_string(before) + " to " + std::to_string(after) + ", over " +
                std::to_string(LOADS) + " loads and unloads");

  // And the gauge still works: every variable it has at 1, a click on its
  // first region.
  StagedModule s(module, options);
  std::string err = s.contract->query();
  if (err.empty()) err = s.contract->install(s.host.module_handle());
  if (err.empty()) err = s.contract->initialize();
  PIXPOINT click = {20, 20};
  if (options.rules == Contract::PANEL_RULES) {
    for (uint32_t id : gauge_variables(s.host, *s.contract)) s.host.set_var(id, 1);
    for (const MOUSERECT* r : s.host.mouse_list().records) {
      if (r->rect_type == MOUSE_RECT_CHILD) {
        click = {r->x + r->width / 2, r->y + r->height / 2};
        break;
      }
    }
  }
  s.host.set_var(gauge::VAR_LAMP_A, 1);
  s.host.set_var(gauge::VAR_LAMP_B, 1);
  if (err.empty()) err = s.contract->update();
  if (err.empty()) err = s.contract->click(click, Button::LEFT);
  if (err.empty()) err = s.contract->update();
  if (err.empty()) err = s.contract->kill();
  if (!err.empty()) return fail("after " + std::to_string(LOADS) + " loads: " + err);
  return pass(std::to_string(LOADS) + " loads, " + std::to_string(after) +
              " handles open throughout");
}

}  // namespace

const std::vector<ValidateCheck>& robust_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"robust.no-table", "every routine survives being called before the service table is filled",
       check_no_table},
      {"robust.sequence",
       "a long seeded random run of routines, clicks and special values keeps every rule",
       check_sequence},
      {"robust.writes",
       "after that run, the records the host reads hold what they held at load but for the "
       "host's fields and the elements' hidden bits",
       check_writes},
      {"robust.reload",
       std::to_string(LOADS) + " loads and unloads leak no handle, and the gauge still works",
       check_reload},
  };
  return checks;
}

const std::vector<ValidateCheck>& our_gauge_robust_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"robust.sequence",
       "a long seeded random run of routines, clicks and special values keeps every rule of our "
       "gauge",
       check_sequence},
      {"robust.writes",
       "after that run, only the host's fields and the lamp's hidden bit have changed",
       check_writes},
      {"robust.reload",
       std::to_string(LOADS) + " loads and unloads leak no handle, and our gauge still works",
       check_reload},
  };
  return checks;
}

}  // namespace panelhost

#include "validate.h"

#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "contract.h"
#include "core/host.h"
#include "core/numbers.h"
#include "core/pe_file.h"
#include "minimal_dll.h"
#include "module_data.h"
#include "records_checks.h"
#include "routine_checks.h"

namespace panelhost {
namespace {

using Button = PanelHost::MouseButton;

CheckOutcome pass(std::string detail = "") { return {true, std::move(detail)}; }
CheckOutcome fail(std::string detail) { return {false, std::move(detail)}; }
CheckOutcome outcome(const std::string& error) { return error.empty() ? pass() : fail(error); }

std::string join(const std::vector<std::string>& parts, const char* sep = ", ") {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

// A fresh load of the module with its contract checker.
struct Loaded {
  explicit Loaded(const std::string& module, HostOptions options = {}) : host(std::move(options)) {
    host.load(module);
    contract = std::make_unique<Contract>(host);
  }
  PanelHost host;
  std::unique_ptr<Contract> contract;
};

// ---------------------------------------------------------------------------
// The binary.

CheckOutcome check_exports(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> wrong;
  for (const char* name : {"Linkage", "ImportTable"}) {
    const PeExport* e = pe.find_export(name);
    if (!e) {
      wrong.push_back(std::string(name) + " is not exported");
    } else if (!e->is_data) {
      wrong.push_back(std::string(name) + " is exported as code");
    }
  }
  for (const PeExport& e : pe.exports) {
    if (e.name != "Linkage" && e.name != "ImportTable")
      wrong.push_back("it also exports " + (e.name.empty() ? "an unnamed entry" : e.name));
  }
  // A slot for each export and no other, from ordinal 1: an empty slot is
  // an export a host walking the table by ordinal finds with no address.
  if (pe.export_ordinal_base != 1 && !pe.exports.empty())
    wrong.push_back("its ordinals start at " + std::to_string(pe.export_ordinal_base) +
                    "; they must start at 1");
  if (pe.export_slot_count > pe.exports.size())
    wrong.push_back("its export table has " + std::to_string(pe.export_slot_count) + " slots for " +
                    std::to_string(pe.exports.size()) + " exports; it must have no empty slot");
  return wrong.empty() ? pass() : fail(join(wrong, "; "));
}

// The module needs PlaySoundA from the system's multimedia library for its
// click sound, and nothing else from the system.
CheckOutcome check_imports(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  bool sound = false;
  std::vector<std::string> extra;
  for (const PeImport& i : pe.imports) {
    bool winmm = _stricmp(i.dll.c_str(), "winmm.dll") == 0;
    for (const std::string& f : i.functions) {
      if (winmm && f == "PlaySoundA") {
        sound = true;
      } else {
        extra.push_back(i.dll + " " + f);
      }
    }
    if (i.functions.empty()) extra.push_back(i.dll);
  }
  if (!extra.empty()) return fail("imports more than PlaySoundA: " + join(extra));
  if (!sound) return fail("does not import PlaySoundA from WINMM.dll, which its click sound needs");
  return pass();
}

CheckOutcome check_loader_flags(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> missing;
  if (!pe.has_relocations || (pe.characteristics & 0x0001)) missing.push_back("relocatable");
  if (!pe.aslr()) missing.push_back("ASLR (dynamic base)");
  if (!pe.nx()) missing.push_back("NX compatible");
  if (!pe.no_seh()) missing.push_back("no SEH");
  return missing.empty() ? pass() : fail("not marked " + join(missing));
}

CheckOutcome check_sections(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> both;
  for (const PeSection& s : pe.sections) {
    if (s.writable() && s.executable()) both.push_back(s.name);
  }
  if (both.empty()) return pass();
  return fail("section" + std::string(both.size() > 1 ? "s " : " ") + join(both) + " " +
              (both.size() > 1 ? "are" : "is") + " both writable and executable");
}

CheckOutcome check_tls(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  return pe.has_tls ? fail("has a TLS directory (thread-local data or callbacks)") : pass();
}

// ---------------------------------------------------------------------------
// The lifecycle: each routine on its own, after the routines it needs.

CheckOutcome check_query(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  return outcome(s.contract->query());
}

CheckOutcome check_install(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.query();
  for (uint32_t value : {s.host.module_handle(), 0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    std::string err = s.contract->install(value);
    if (!err.empty()) return fail(err);
    s.host.kill();
  }
  return pass();
}

CheckOutcome check_initialize(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.query();
  s.host.install();
  return outcome(s.contract->initialize());
}

CheckOutcome check_update(const std::string& module, const CheckOptions&) {
  const double nan = std::nan("");
  const struct {
    double a, b, selector;
  } cases[] = {{1, 1, 0},    {0, 1, 1},     {1, 0, 2}, {-1, 0.5, 0.5}, {-0.0, 1, -0.0},
               {1, -0.0, 0}, {nan, 1, nan}, {1, 1, 1}, {0, 0, 0},      {INFINITY, DBL_MIN, 1}};
  Loaded s(module);
  s.host.start();
  for (const auto& c : cases) {
    s.host.set_var(gauge::VAR_LAMP_A, c.a);
    s.host.set_var(gauge::VAR_LAMP_B, c.b);
    s.host.set_var(gauge::VAR_SELECTOR, c.selector);
    std::string err = s.contract->update();
    if (!err.empty()) return fail(err);
  }
  return pass();
}

CheckOutcome check_generate(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.start();
  for (uint32_t phase : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    std::string err = s.contract->generate(phase);
    if (!err.empty()) return fail(err);
  }
  return pass();
}

CheckOutcome check_draw(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.start();
  return outcome(s.contract->draw());
}

CheckOutcome check_kill(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.start();
  std::string err = s.contract->kill();
  if (err.empty()) {
    s.host.install();
    err = s.contract->kill();
  }
  return outcome(err);
}

CheckOutcome check_click(const std::string& module, const CheckOptions&) {
  Loaded s(module);
  s.host.start();
  const MOUSERECT* rects = s.host.mouse_rects();
  MOUSE_FUNCTION routine = nullptr;
  for (int n = 0; rects && n < 256 && s.host.contains(rects + n, sizeof *rects) &&
                  rects[n].rect_type != MOUSE_RECT_EOL && !routine;
       ++n)
    routine = rects[n].mouse_function;
  if (!routine) return fail("no region of the mouse list has a routine");

  // The routine itself, for each kind of selector value: only exactly 0
  // and 1 toggle.
  for (double v : {0.0, 1.0, -0.0, 2.0, 0.5, std::nextafter(1.0, 2.0), -1.0, double(NAN)}) {
    s.host.set_var(gauge::VAR_SELECTOR, v);
    std::string err = s.contract->mouse_routine(routine, {20, 20}, MOUSE_LEFTSINGLE);
    if (!err.empty()) return fail(err);
  }
  // Clicks through the host, on and around each region.
  const struct {
    PIXPOINT at;
    Button button;
  } clicks[] = {{{20, 20}, Button::LEFT},  {{80, 20}, Button::LEFT},   {{55, 30}, Button::LEFT},
                {{9, 4}, Button::LEFT},    {{98, 39}, Button::LEFT},   {{99, 20}, Button::LEFT},
                {{8, 20}, Button::LEFT},   {{140, 20}, Button::LEFT},  {{122, 6}, Button::LEFT},
                {{140, 5}, Button::LEFT},  {{156, 20}, Button::LEFT},  {{110, 20}, Button::LEFT},
                {{20, 20}, Button::RIGHT}, {{140, 20}, Button::RIGHT}, {{80, 20}, Button::MIDDLE},
                {{160, 38}, Button::LEFT}};
  s.host.set_var(gauge::VAR_SELECTOR, 0);
  for (const auto& c : clicks) {
    std::string err = s.contract->click(c.at, c.button);
    if (!err.empty()) return fail(err);
  }
  return pass();
}

// The whole life, every routine and a click on each region, carrying on
// past faults; returns every fault the host saw.
std::vector<Fault> faults_over_a_life(const std::string& module) {
  PanelHost host;
  host.load(module);
  auto step = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const HostError&) {
    }
  };
  step([&] { host.query(); });
  step([&] { host.install(); });
  step([&] { host.initialize(); });
  for (double v : {0.0, 1.0, 2.0}) {
    host.set_var(gauge::VAR_LAMP_A, v);
    host.set_var(gauge::VAR_LAMP_B, 1);
    host.set_var(gauge::VAR_SELECTOR, v);
    step([&] { host.update(); });
    step([&] { host.generate(uint32_t(v)); });
    step([&] { host.draw(); });
    for (PIXPOINT p : {PIXPOINT{20, 20}, PIXPOINT{80, 20}, PIXPOINT{140, 20}})
      step([&] { host.click(p); });
  }
  step([&] { host.kill(); });
  std::vector<Fault> faults = host.faults();
  host.unload();
  return faults;
}

CheckOutcome faults_of_kind(const std::string& module, std::initializer_list<FaultKind> kinds) {
  std::vector<std::string> found;
  for (const Fault& f : faults_over_a_life(module)) {
    if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) continue;
    std::string line = f.message();
    if (std::find(found.begin(), found.end(), line) == found.end()) found.push_back(line);
  }
  return found.empty() ? pass() : fail(join(found, "; "));
}

CheckOutcome check_positions(const std::string& module, const CheckOptions&) {
  return faults_of_kind(module, {FaultKind::ILLEGAL_POSITION, FaultKind::OUTSIDE_MODULE});
}

CheckOutcome check_stack(const std::string& module, const CheckOptions&) {
  return faults_of_kind(module, {FaultKind::UNBALANCED_STACK});
}

// ---------------------------------------------------------------------------
// Robustness.

// A host that calls the gauge before it has handed over its service table
// must not bring the module down.
CheckOutcome check_no_table(const std::string& module, const CheckOptions&) {
  HostOptions options;
  options.fill_import_table = false;
  PanelHost host(options);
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
  const MOUSERECT* r = host.mouse_rects();
  entry->table = nullptr;
  for (int n = 0;
       r && n < 256 && host.contains(r + n, sizeof *r) && r[n].rect_type != MOUSE_RECT_EOL; ++n) {
    if (!r[n].mouse_function) continue;
    try {
      host.call_mouse_routine(r[n].mouse_function, {r[n].x, r[n].y}, MOUSE_LEFTSINGLE);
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
class RandomSequence {
 public:
  explicit RandomSequence(uint64_t seed) : rng_(seed) {}

  // Runs one operation; "" when the gauge kept the contract.
  std::string step(PanelHost& host, Contract& c) {
    uint32_t pick = uint32_t(rng_() % 100);
    if (pick < 30) {
      static const uint32_t ids[] = {gauge::VAR_SELECTOR, gauge::VAR_LAMP_A, gauge::VAR_LAMP_B};
      host.set_var(ids[rng_() % 3], value());
      return "";
    }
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
    static const int xs[] = {-1, 0,  8,   9,   10,  11,  43,  44,  55,  66, 67,
                             98, 99, 100, 121, 122, 123, 155, 156, 167, 168};
    static const int ys[] = {-1, 0, 3, 4, 5, 6, 7, 20, 36, 37, 38, 39, 40, 41, 42};
    if (rng_() % 2)
      return {xs[rng_() % (sizeof xs / sizeof xs[0])], ys[rng_() % (sizeof ys / sizeof ys[0])]};
    return {int32_t(rng_() % 176) - 4, int32_t(rng_() % 48) - 4};
  }

  Button button() {
    uint32_t pick = uint32_t(rng_() % 10);
    return pick < 8 ? Button::LEFT : pick == 8 ? Button::RIGHT : Button::MIDDLE;
  }

  std::mt19937_64 rng_;
};

std::string sequence_name(const CheckOptions& o) {
  return std::to_string(o.operations) + " operations, seed " + hex(o.seed);
}

CheckOutcome check_sequence(const std::string& module, const CheckOptions& options) {
  Loaded s(module);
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
  Loaded s(module);
  std::vector<SectionBytes> at_load = snapshot_writable(s.host);
  RandomSequence sequence(options.seed);
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  for (uint32_t n = 0; n < options.operations; ++n) {
    try {
      sequence.step(s.host, *s.contract);
    } catch (const HostError& e) {
      return fail("the sequence stopped at operation " + std::to_string(n + 1) + ": " + e.what());
    }
  }
  QueryPerformanceCounter(&t1);
  ChangeMask mask = allowed_changes(s.host, s.contract->vars_seen(), s.contract->rects());
  std::vector<ChangedByte> changed = unexpected_changes(s.host, at_load, mask);
  if (changed.empty()) {
    char took[80];
    snprintf(took, sizeof took, ", %.1f s, 0 stray bytes",
             double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart));
    return pass(sequence_name(options) + took);
  }
  std::vector<std::string> shown;
  for (size_t i = 0; i < changed.size() && i < 8; ++i) shown.push_back(changed[i].describe());
  std::string more =
      changed.size() > 8 ? "; and " + std::to_string(changed.size() - 8) + " more" : "";
  return fail(std::to_string(changed.size()) + " byte" + (changed.size() > 1 ? "s" : "") +
              " changed beyond the host's fields and the lamp bit: " + join(shown, "; ") + more);
}

// Handles the process has open, by probing handle values: not every
// system counts them for GetProcessHandleCount.
uint32_t open_handles() {
  uint32_t n = 0;
  DWORD flags;
  for (uintptr_t v = 4; v < 0x10000; v += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
  }
  return n;
}

CheckOutcome check_reload(const std::string& module, const CheckOptions&) {
  constexpr int LOADS = 500;
  // The system libraries the module imports stay loaded, as they are in
  // the simulator; what is measured is the module's own load and unload.
  std::vector<HMODULE> pinned;
  for (const PeImport& i : read_pe_file(module).imports) {
    if (HMODULE h = LoadLibraryA(i.dll.c_str())) pinned.push_back(h);
  }
  struct Unpin {
    std::vector<HMODULE>& modules;
    ~Unpin() {
      for (HMODULE h : modules) FreeLibrary(h);
    }
  } unpin{pinned};

  auto cycle = [&]() -> std::string {
    PanelHost host;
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
    return fail("open handles grew from " + std::to_string(before) + " to " +
                std::to_string(after) + " over " + std::to_string(LOADS) + " loads and unloads");

  // And the gauge still works.
  Loaded s(module);
  std::string err = s.contract->query();
  if (err.empty()) err = s.contract->install(s.host.module_handle());
  if (err.empty()) err = s.contract->initialize();
  s.host.set_var(gauge::VAR_LAMP_A, 1);
  s.host.set_var(gauge::VAR_LAMP_B, 1);
  if (err.empty()) err = s.contract->update();
  if (err.empty()) err = s.contract->click({20, 20}, Button::LEFT);
  if (err.empty()) err = s.contract->update();
  if (err.empty()) err = s.contract->kill();
  if (!err.empty()) return fail("after " + std::to_string(LOADS) + " loads: " + err);
  return pass(std::to_string(LOADS) + " loads, " + std::to_string(after) +
              " handles open throughout");
}

// ---------------------------------------------------------------------------
// Load time.

// What the host does to load and unload a module, done for the minimal
// reference module: read its file, load the libraries it imports, load it,
// free it and them.
void load_reference(const std::string& path) {
  PeFile pe = read_pe_file(path);
  std::vector<HMODULE> imports;
  for (const PeImport& i : pe.imports) {
    if (HMODULE h = LoadLibraryExA(i.dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      imports.push_back(h);
  }
  HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = GetLastError();
  if (h) FreeLibrary(h);
  for (auto it = imports.rbegin(); it != imports.rend(); ++it) FreeLibrary(*it);
  if (!h)
    throw HostError("the system could not load the reference module (error " +
                    std::to_string(error) + ")");
}

// The module's load, first frame and unload against the same for a minimal
// module with the same imports, measured in turn in the same run: what the
// module itself adds, whatever the machine is doing. A module that is slow
// to start is slow every time; the fastest run of each is the one a busy
// machine disturbed least.
CheckOutcome check_load_time(const std::string& module, const CheckOptions&) {
  constexpr int RUNS = 7;
  constexpr double LIMIT_MS = 50;
  std::vector<PeImport> imports;
  for (const PeImport& i : read_pe_file(module).imports) {
    if (!i.dll.empty() && i.dll.find_first_of("/\\:") == std::string::npos) imports.push_back(i);
  }
  MinimalDll reference("reference", imports);
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  auto time = [&](const std::function<void()>& what) {
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    what();
    QueryPerformanceCounter(&t1);
    return double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart);
  };
  std::vector<double> ms, ref_ms;
  for (int i = 0; i < RUNS; ++i) {
    ms.push_back(time([&] {
      PanelHost host;
      host.load(module);
      host.start();
      host.frame();
      host.kill();
      host.unload();
    }));
    ref_ms.push_back(time([&] { load_reference(reference.path()); }));
  }
  std::sort(ms.begin(), ms.end());
  std::sort(ref_ms.begin(), ref_ms.end());
  double extra = ms[0] - ref_ms[0];
  char b[300];
  snprintf(b, sizeof b,
           "load, first frame and unload: fastest %.1f ms of %d (median %.1f ms); a minimal "
           "module with the same imports: fastest %.1f ms (median %.1f ms); %.1f ms more",
           ms[0], RUNS, ms[RUNS / 2], ref_ms[0], ref_ms[RUNS / 2], extra);
  if (extra >= LIMIT_MS) return fail(std::string(b) + "; the limit is 50 ms more");
  return pass(b);
}

}  // namespace

const std::vector<ValidateCheck>& validate_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"binary.exports", "exports exactly Linkage and ImportTable, as data, ordinals 1 and 2",
       check_exports},
      {"binary.imports", "imports PlaySoundA from WINMM.dll and nothing else", check_imports},
      {"binary.flags", "marked relocatable, ASLR, NX compatible and no SEH", check_loader_flags},
      {"binary.sections", "no section is both writable and executable", check_sections},
      {"binary.tls", "no thread-local storage", check_tls},
      {"records.linkage",
       "Linkage holds module id 0x13, both entries, three zero words and one gauge; "
       "ImportTable one entry, 0xf, then zeros",
       check_records_linkage},
      {"records.header",
       "the gauge header holds version 610, its name, the element list, the seven routines, "
       "next word 0, default size 83 and zeros",
       check_records_header},
      {"records.elements",
       "the chain of three elements, each with its type, bitmap, position, flags and links; the "
       "icon's record, callback, switch and failure list",
       check_records_elements},
      {"records.mouse",
       "the mouse list is exactly its five records: boxes, cursors, help ids, flags, events, "
       "routines",
       check_records_mouse},
      {"records.bitmaps",
       "bitmaps 0x1000, 0x1500, 0x1503 and 0x2000 and no other, each an 8-bit DIB of its size, "
       "stride and full palette",
       check_records_bitmaps},
      {"lifecycle.entry",
       "the entry routine returns 1 for each reason the system calls it with and touches nothing",
       check_entry},
      {"lifecycle.query", "query hands the root element to element_list_query", check_query},
      {"lifecycle.install",
       "install builds the elements, then installs and registers the mouse list, sized by the "
       "background",
       check_install},
      {"lifecycle.initialize", "initialize sets up the elements, then binds 0xa and 0x301",
       check_initialize},
      {"lifecycle.update",
       "update looks up 0xa and 0x301, sets the lamp's hidden bit, then refreshes the elements",
       check_update},
      {"lifecycle.icon-value",
       "the icon's value callback follows the record it is handed: 0 for zero, 1 otherwise",
       check_value_callback},
      {"lifecycle.generate", "generate passes the phase to element_list_generate unchanged",
       check_generate},
      {"lifecycle.draw", "draw plots the element chain", check_draw},
      {"lifecycle.kill", "kill withdraws the mouse list, then destroys the elements", check_kill},
      {"lifecycle.click",
       "a left click on the selector looks up its own record of 0x350, plays the click sound and "
       "toggles 0x350 while it is 0 or 1; on the third button it sends 0x10174",
       check_click},
      {"lifecycle.positions", "no routine calls a service position the host does not serve",
       check_positions},
      {"lifecycle.stack", "every routine leaves the stack and callee-saved registers balanced",
       check_stack},
      {"robust.no-table", "every routine survives being called before the service table is filled",
       check_no_table},
      {"robust.sequence",
       "a long seeded random run of routines, clicks and special values keeps every rule",
       check_sequence},
      {"robust.writes",
       "after that run, only the host's fields and the lamp's hidden bit have changed",
       check_writes},
      {"robust.reload", "500 loads and unloads leak no handle, and the gauge still works",
       check_reload},
      {"load.time",
       "load, first frame and unload take under 50 ms more than a minimal module with the "
       "same imports, loaded in turn with it (the fastest of 7 each)",
       check_load_time},
  };
  return checks;
}

std::vector<const ValidateCheck*> select_checks(const std::string& name) {
  std::vector<const ValidateCheck*> out;
  for (const ValidateCheck& c : validate_checks()) {
    std::string n = c.name;
    if (n == name || n.rfind(name + ".", 0) == 0) out.push_back(&c);
  }
  return out;
}

bool timing_sensitive(const ValidateCheck& check) {
  return std::string(check.name).rfind("load.", 0) == 0;
}

CheckOutcome run_check(const ValidateCheck& check, const std::string& module,
                       const CheckOptions& options) {
  try {
    return check.run(module, options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace panelhost

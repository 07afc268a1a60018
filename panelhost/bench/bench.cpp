// panelhost bench MODULE.gau: what the module costs, each figure against
// its floor, measured in the same run:
//  - per frame: update, generate and draw with no-op services, against the
//    same service calls made straight from the host;
//  - load to first frame, against loading a minimal DLL that does nothing;
//  - file size, against its resources plus the smallest headers and
//    sections that hold them and the rest of the module.
// Two figures have a target, each said met or missed, both the module's
// own: a frame's cost against the pass-through gauge's (the same calls),
// and the file's size against its own floor.
#include "bench.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/panel_host.h"
#include "support/encoding.h"
#include "support/minimal_dll.h"
#include "support/pinned_libraries.h"
#include "timed_run.h"

namespace panelhost {
namespace {

// ---------------------------------------------------------------------------
// Output.

std::string fixed(double v, int decimals) {
  char b[32];
  snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string pad(std::string s, size_t width, bool right = false) {
  if (s.size() < width) s.insert(right ? 0 : s.size(), width - s.size(), ' ');
  return s;
}

std::string ratio(double a, double b) { return b > 0 ? fixed(a / b, 2) : "-"; }

std::string kib(uint64_t bytes) { return fixed(double(bytes) / 1024.0, 1) + " KiB"; }

uint32_t round_up(uint32_t v, uint32_t to) { return to ? (v + to - 1) / to * to : v; }

// ---------------------------------------------------------------------------

struct Figures {
  std::string module;
  std::string gauge;         // as the options name it
  uint32_t gauge_index = 0;  // its place in Linkage's list
  // From a first run on the panel host: the records the host reads, by
  // the section they lie in, and the system libraries the module imports.
  std::vector<std::pair<uint32_t, uint32_t>> records;  // rva, size
  std::vector<std::string> imports;
};

// Runs the gauge once on the real host, so that a module that faults is
// reported as such before anything runs unguarded, and notes where its
// records lie.
Figures survey(const std::string& module, const HostOptions& options) {
  Figures f;
  f.module = module;
  f.gauge = options.gauge;
  PanelHost host(options);
  host.load(module);
  f.gauge_index = uint32_t(host.image().gauge_index());
  host.start();
  host.frame();
  host.click({20, 20});
  uint32_t base = host.module_handle();
  auto note = [&](const void* p, size_t size) {
    if (p && host.contains(p, size))
      f.records.push_back({uint32_t(uintptr_t(p)) - base, uint32_t(size)});
  };
  const GAUGEHDR* g = host.gauge();
  note(host.linkage(), sizeof(GAUGESLINKAGE));
  note(host.import_table(), sizeof(IMPORT_TABLE));
  note(g, sizeof *g);
  note(g->elements_list, 2 * sizeof(void*));
  for (const ElementState& s : host.elements()) {
    const ELEMENT_HEADER* e = s.element;
    note(e, e->element_type == ELEMENT_TYPE_ICON ? sizeof(ELEMENT_ICON)
                                                 : sizeof(ELEMENT_STATIC_IMAGE));
    if (e->next_element) note(e->next_element, 2 * sizeof(void*));
  }
  if (const MOUSERECT* r = host.mouse_rects())
    note(r, (host.mouse_list().records.size() + 1) * sizeof *r);
  std::set<uint32_t> vars;
  for (const BoundaryCall& c : host.trace().since()) {
    if (is_variable_service(c.call) && !c.args.empty() && vars.insert(c.args[0]).second)
      note(reinterpret_cast<const void*>(uintptr_t(c.args[0])), sizeof(MODULE_VAR));
  }
  for (const PeImport& i : host.pe().imports) f.imports.push_back(i.dll);
  host.kill();
  host.unload();
  return f;
}

// A frame may cost at most this many times the pass-through gauge's: a
// gauge that makes the same service calls, reading the table afresh for
// each as the contract asks, and does nothing else. Both are timed in turn
// in the same run, best of many, so a busy machine slows both alike; our
// module's frame measured 0.58 to 1.11 times it, over 32 runs of both
// builds at a load of five times the machine's cores.
constexpr double FRAME_TARGET = 1.5;
// The file may be at most this many times its own floor: what its headers,
// resources, records and sections need, whatever the gauge. Our module's
// two builds measure 1.02 and 1.05.
constexpr double SIZE_TARGET = 1.25;

std::string verdict(bool met) { return met ? "met" : "missed"; }

bool bench_frames(const Figures& f, std::ostream& out) {
  constexpr uint32_t COUNT = 200000;
  constexpr int TRIALS = 25;
  // Loaded as the host loads it, but handed the no-op services; the timing
  // runs are guarded (timed) and not watched.
  CallWatch watch(0, CallWatch::Action::EXIT_PROCESS, {});
  ModuleImage m;
  m.load(f.module, watch, f.gauge);
  struct Unload {
    ModuleImage& m;
    CallWatch& watch;
    ~Unload() { m.unload(watch); }
  } unload{m, watch};
  m.panels_entry()->table = noop_services();

  Run setup{Run::MODULE_START};
  setup.gauge = m.gauge();
  setup.entry = m.panels_entry();
  setup.root = m.gauge()->elements_list[0];
  // Start the gauge, and learn which records update looks up.
  {
    Run start = setup;
    start.count = m.handle_word();
    timed(start);
    start.what = Run::MODULE_FRAME;
    start.count = 1;
    record_lookups(true);
    timed(start);
    record_lookups(false);
    setup.var_count = looked_up_count();
    for (uint32_t v = 0; v < setup.var_count; ++v) setup.vars[v] = looked_up(v);
  }

  const struct {
    const char* name;
    Run::What module, direct;
  } rows[] = {{"update", Run::MODULE_UPDATE, Run::DIRECT_UPDATE},
              {"generate", Run::MODULE_GENERATE, Run::DIRECT_GENERATE},
              {"draw", Run::MODULE_DRAW, Run::DIRECT_DRAW},
              {"frame", Run::MODULE_FRAME, Run::DIRECT_FRAME}};
  const GAUGEHDR* pass = pass_through_gauge(setup.entry, setup.root, setup.vars, setup.var_count);
  out << "per frame, no-op services, best of " << TRIALS << " runs of " << COUNT << ":\n"
      << "             module   pass-through   the same calls made directly\n";
  double frame_ns[2] = {0, 0};
  for (const auto& row : rows) {
    int64_t best[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
    for (int t = 0; t < TRIALS; ++t) {
      Run r = setup;
      r.count = COUNT;
      r.what = row.module;
      timed(r);
      best[0] = std::min(best[0], r.ticks);
      r.gauge = pass;
      timed(r);
      best[1] = std::min(best[1], r.ticks);
      r.what = row.direct;
      timed(r);
      best[2] = std::min(best[2], r.ticks);
    }
    double ns[3];
    for (int i = 0; i < 3; ++i) ns[i] = ticks_to_ns(best[i]) / COUNT;
    out << "  " << pad(row.name, 9) << pad(fixed(ns[0], 1), 7, true) << " ns"
        << pad(fixed(ns[1], 1), 9, true) << " ns" << pad(fixed(ns[2], 1), 10, true)
        << " ns   ratio " << ratio(ns[0], ns[2]) << " (pass-through " << ratio(ns[1], ns[2])
        << ")\n";
    if (row.module == Run::MODULE_FRAME) frame_ns[0] = ns[0], frame_ns[1] = ns[1];
  }
  const bool met = frame_ns[0] <= FRAME_TARGET * frame_ns[1];
  out << "  a frame costs " << ratio(frame_ns[0], frame_ns[1])
      << " times the pass-through gauge's: target at most " << fixed(FRAME_TARGET, 2) << ", "
      << verdict(met) << "\n";
  Run kill = setup;
  kill.what = Run::MODULE_KILL;
  timed(kill);
  return met;
}

void bench_load(const Figures& f, std::ostream& out) {
  constexpr int TRIALS = 31;
  MinimalDll minimal("minimal");
  auto median = [&](const std::string& path, Run::What what) {
    std::vector<int64_t> ticks;
    const std::wstring wide_path = wide(path);
    for (int t = 0; t < TRIALS; ++t) {
      Run r{what};
      r.path = path.c_str();
      r.wide_path = wide_path.c_str();
      r.gauge_index = f.gauge_index;
      timed(r);
      ticks.push_back(r.ticks);
    }
    std::sort(ticks.begin(), ticks.end());
    return ticks_to_ns(ticks[TRIALS / 2]) / 1000.0;
  };
  auto line = [&](const char* what, double module_us, double minimal_us) {
    out << "  " << pad(what, 36) << pad(fixed(module_us, 0), 6, true) << " us   a minimal DLL "
        << pad(fixed(minimal_us, 0), 5, true) << " us   ratio " << ratio(module_us, minimal_us)
        << "\n";
  };
  out << "load to first frame (median of " << TRIALS << "):\n";
  {
    double module_us = median(f.module, Run::LOAD_MODULE);
    double minimal_us = median(minimal.path(), Run::LOAD_MINIMAL);
    line("loading its imports with it", module_us, minimal_us);
  }
  // As in the simulator, whose process already holds the system libraries.
  double module_us = 0, minimal_us = 0;
  {
    const PinnedLibraries pinned(f.imports);
    module_us = median(f.module, Run::LOAD_MODULE);
    minimal_us = median(minimal.path(), Run::LOAD_MINIMAL);
  }
  line("with its imports already loaded", module_us, minimal_us);
}

// The floor of the file's size: the smallest headers for its sections, the
// resource section as it stands (the resources and the directory that
// finds them), the records the host reads in the sections that hold them,
// and one file-alignment unit for every other section, each rounded up to
// the file alignment.
bool bench_size(const Figures& f, std::ostream& out) {
  PeFile pe = read_pe_file(f.module);
  uint32_t align = pe.file_alignment ? pe.file_alignment : 512;
  uint32_t header_bytes = 64 + 4 + 20 + 224 + 40 * uint32_t(pe.sections.size());
  uint32_t header_floor = round_up(header_bytes, align);
  uint32_t floor = header_floor;
  struct Row {
    std::string name;
    uint32_t file, floor;
    std::string what;
  };
  std::vector<Row> rows = {{"headers", pe.size_of_headers, header_floor,
                            std::to_string(header_bytes) + " bytes with " +
                                std::to_string(pe.sections.size()) + " section headers"}};
  uint64_t accounted = pe.size_of_headers;
  for (const PeSection& s : pe.sections) {
    uint32_t records = 0;
    for (const auto& [rva, size] : f.records) {
      if (rva >= s.virtual_address &&
          rva < s.virtual_address + std::max(s.virtual_size, s.raw_size))
        records += size;
    }
    std::string what;
    uint32_t need;
    if (s.name == ".rsrc") {
      need = s.virtual_size;
      uint32_t data = 0;
      for (const PeResource& r : pe.resources) data += uint32_t(r.data.size());
      what = std::to_string(pe.resources.size()) + " resources, " + std::to_string(data) +
             " bytes, and their directory";
    } else if (records) {
      need = records;
      what = std::to_string(s.virtual_size) + " bytes; the records the host reads take " +
             std::to_string(records);
    } else {
      need = 1;
      what = std::to_string(s.virtual_size) + " bytes" +
             (s.executable() ? " of code"
              : s.raw_size   ? ""
                             : ", none in the file");
    }
    uint32_t section_floor = s.raw_size ? round_up(need, align) : 0;
    rows.push_back({s.name, s.raw_size, section_floor, what});
    floor += section_floor;
    accounted += s.raw_size;
  }
  if (pe.file_size > accounted)
    rows.push_back({"(rest)", uint32_t(pe.file_size - accounted), 0, "beyond the last section"});

  const bool met = double(pe.file_size) <= SIZE_TARGET * double(floor);
  out << "file size " << pe.file_size << " bytes (" << kib(pe.file_size) << "), floor " << floor
      << " bytes (" << kib(floor) << "): ratio " << ratio(double(pe.file_size), double(floor))
      << "   (target at most " << fixed(SIZE_TARGET, 2) << " times its floor, " << verdict(met)
      << ")\n";
  for (const Row& r : rows) {
    out << "  " << pad(r.name, 9) << pad(std::to_string(r.file), 6, true) << "  floor "
        << pad(std::to_string(r.floor), 6, true) << "  " << r.what << "\n";
  }
  return met;
}

}  // namespace

bool print_bench(const std::string& module, const HostOptions& host, std::ostream& out) {
  Figures f = survey(module, host);
  out << "bench " << module << "\n";
  std::vector<const char*> missed;
  if (!bench_frames(f, out)) missed.push_back("a frame's cost");
  bench_load(f, out);
  if (!bench_size(f, out)) missed.push_back("the file's size");
  if (missed.empty()) {
    out << "both targets met\n";
  } else {
    out << "missed: " << missed[0] << (missed.size() > 1 ? std::string(" and ") + missed[1] : "")
        << "\n";
  }
  return missed.empty();
}

}  // namespace panelhost

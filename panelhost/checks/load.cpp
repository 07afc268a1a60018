// validate's load check: what loading the module costs, against a minimal
// module with the same imports measured beside it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "check.h"
#include "support/encoding.h"
#include "support/minimal_dll.h"
#include "support/pe_file.h"

namespace panelhost {
namespace {

// The load-time check's runs of each, and how much more than the minimal
// module's the module's fastest may take.
constexpr int RUNS = 7;
constexpr int LIMIT_MS = 50;

using Button = PanelHost::MouseButton;

// What the host does to load and unload a module, done for the minimal
// reference module: read its file, load the libraries it imports, load it,
// free it and them.
void load_reference(const std::string& path) {
  PeFile pe = read_pe_file(path);
  std::vector<HMODULE> imports;
  for (const PeImport& i : pe.imports) {
    if (HMODULE h = LoadLibraryExW(wide(i.dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      imports.push_back(h);
  }
  HMODULE h = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = GetLastError();
  if (h) FreeLibrary(h);
  for (auto it = imports.rbegin(); it != imports.rend(); ++it) FreeLibrary(*it);
  if (!h)
    throw CommandError("the system could not load the reference module (error " +
                       std::to_string(error) + ")");
}

// The module's load, first frame and unload against the same for a minimal
// module with the same imports, measured in turn in the same run: what the
// module itself adds, whatever the machine is doing. A module that is slow
// to start is slow every time; the fastest run of each is the one a busy
// machine disturbed least.
CheckOutcome check_load_time(const std::string& module, const CheckOptions& options) {
  MinimalDll reference("reference", system_imports(read_pe_file(module)));
  auto time = [](const std::function<void()>& what) {
    const auto t0 = std::chrono::steady_clock::now();
    what();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> ms, ref_ms;
  for (int i = 0; i < RUNS; ++i) {
    ms.push_back(time([&] {
      PanelHost host(options.host_options());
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
           "module with the same imports: fastest %.1f ms (median %.1f ms); %.1f ms %s",
           ms[0], RUNS, ms[RUNS / 2], ref_ms[0], ref_ms[RUNS / 2], std::fabs(extra),
           extra < 0 ? "less" : "more");
  if (extra >= LIMIT_MS)
    return fail(std::string(b) + "; the limit is " + std::to_string(LIMIT_MS) + " ms more");
  return pass(b);
}

}  // namespace

const std::vector<ValidateCheck>& load_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"load.time",
       "load, first frame and unload take under " + std::to_string(LIMIT_MS) +
           " ms more than a minimal module with the same imports, loaded in turn with it (the "
           "fastest of " +
           std::to_string(RUNS) + " each)",
       check_load_time},
  };
  return checks;
}

}  // namespace panelhost

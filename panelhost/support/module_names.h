// The names of the gauges a module holds, read from its file without
// loading it: Linkage's list of gauge headers, and each header's name, as
// the file's own data has them before anything runs.
#pragma once

#include <string>
#include <vector>

namespace panelhost {

struct ModuleGauge {
  std::string name;
  // Its natural size, the root element's bitmap's; 0 x 0 when the file does
  // not say.
  int width = 0, height = 0;
};

// The gauges in Linkage's order. Throws HostError, one line, when the file
// is not a module or its Linkage cannot be followed to them.
std::vector<ModuleGauge> module_gauges(const std::string& module_path);

// Their names only. Throws HostError, one line, when the file is not a
// module or its Linkage cannot be followed to them.
std::vector<std::string> gauge_names_in_file(const std::string& module_path);

// The line for a gauge name a module does not have, given the names it
// has: `no gauge named "X"; its gauges: "A", "B"`.
std::string no_gauge_named(const std::string& name, const std::vector<std::string>& gauges);

}  // namespace panelhost

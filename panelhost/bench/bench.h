// What a module costs, each figure against its floor, measured in one run.
#pragma once

#include <ostream>
#include <string>

#include "core/panel_host.h"

namespace panelhost {

// Loads the module several times over and prints per-frame cost, load to
// first frame and file size, each with its floor and the ratio, and for a
// frame's cost and the size their target met or missed; returns whether
// both were met. Every host it makes starts with `host`.
bool print_bench(const std::string& module, const HostOptions& host, std::ostream& out);

}  // namespace panelhost

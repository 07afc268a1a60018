// diff's observers, each in a child process of its own: one layer (records,
// pictures, behaviour) of one module, so that a module that crashes or hangs
// there ends that child, and is a difference, not the end of the command.
// The parent starts them side by side (`panelhost diff --observe LAYER
// MODULE ...` each) and reads their lines back as observations.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "compare.h"
#include "core/panel_host.h"
#include "observe.h"

namespace panelhost::diff {

// The child's side: observes the layer named `name` of `module` and
// writes its lines to stdout; a module that cannot be used at all is one
// line, {"t": "trouble", ...}. Returns the exit code; throws CommandError
// for a layer of no known name.
int run_observer(const std::string& name, const std::string& module, const Options& options,
                 const HostOptions& host_options);

// The parent's side, shared by diff, record and check: each layer of each
// module in a child process of its own (their watchdog's limit
// `timeout_ms`), into `seen` layer by layer, the modules in order within
// each. Returns 0, or the exit code after one line on `errors`,
// "panelhost: COMMAND: ...", for a module that cannot be used at all.
int observe_in_children(const std::vector<std::string>& modules, const Options& options,
                        uint32_t timeout_ms, const char* command, std::vector<Observed>& seen,
                        std::ostream& errors = std::cerr);

}  // namespace panelhost::diff

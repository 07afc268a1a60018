// diff's side in each module's own process: one layer of one module,
// observed as a host sees it and written to `out` as JSON lines, one
// observation a line, the last {"t": "end"}. A process the watchdog ends
// leaves the lines before the hang, which is how the comparing side tells
// where the module stopped, and then the hang itself, {"t": "hang"} and the
// fault (fault_record).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/panel_host.h"
#include "script/scenario.h"
#include "support/numbers.h"

namespace panelhost::diff {

enum class Layer { RECORDS, PICTURES, BEHAVIOUR };
const char* layer_name(Layer layer);

struct Options {
  uint64_t seed = DEFAULT_SEED;
  uint32_t operations = 1000;          // steps of the random session
  std::vector<std::string> scenarios;  // run before it, each a session of its own
  // The gauge observed; every gauge of Linkage's list when empty, each
  // gauge after the first named with gauge_prefix in every observation.
  std::string gauge;
};

// `gauge "NAME", `: how the observations of a module's gauges after its
// first are named ("gauge \"Clock\", element 2 (...)"); the first gauge's
// are named as a one-gauge module's are. In a picture's name, which is a
// file's too, the gauge is "NAME." with anything but letters, digits, '-'
// and '_' as '_'.
std::string gauge_prefix(const std::string& gauge);
std::string gauge_file_prefix(const std::string& gauge);

// A module the host cannot take at all (not a module, refused by the
// system, no gauge) throws HostError before anything is written.
void observe(Layer layer, const std::string& module, const Options& options,
             const HostOptions& host_options, std::ostream& out);

}  // namespace panelhost::diff

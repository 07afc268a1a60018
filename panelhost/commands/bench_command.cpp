// panelhost bench MODULE.gau
#include <iostream>

#include "bench/bench.h"
#include "commands.h"

namespace panelhost {

// Fills HostOptions itself instead of calling host_options(), so --trace is not passed on;
// print_bench's answer picks the exit code.
int command_bench(const CommandArgs& args) {
  std::string module = args.module("bench");
  HostOptions host;
  host.timeout_ms = args.timeout_ms;
  host.gauge = args.gauge;
  return print_bench(module, host, std::cout) ? EXIT_HELD : EXIT_MODULE_FAILED;
}

}  // namespace panelhost

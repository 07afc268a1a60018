// panelhost bench MODULE.gau
#include <iostream>

#include "bench/bench.h"
#include "commands.h"

namespace panelhost {

int command_bench(const CommandArgs& args) {
  std::string module = args.module("bench");
  if (args.words.size() > 1) throw CommandError("bench: unexpected argument " + args.words[1]);
  print_bench(module, std::cout);
  return 0;
}

}  // namespace panelhost

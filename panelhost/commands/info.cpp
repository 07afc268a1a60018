// panelhost info: what the module's file and each gauge's records say
// (script/module_info.h), printed as it is read.
#include <iostream>

#include "commands.h"
#include "script/module_info.h"

namespace panelhost {

int command_info(const CommandArgs& args) {
  std::string module = args.module("info");
  describe_module(
      module, [&args] { return args.host_options(); }, std::cout);
  return 0;
}

}  // namespace panelhost

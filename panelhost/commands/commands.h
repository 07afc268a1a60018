// The panelhost program's commands. Each takes the words after the command
// name (global options such as --trace already removed) and returns the exit
// code; a HostError it throws becomes one line on stderr and exit code 1.
#pragma once

#include <string>
#include <vector>

#include "core/host.h"

namespace panelhost {

struct CommandArgs {
  std::vector<std::string> words;
  bool trace = false;
  uint32_t timeout_ms = 2000;  // --timeout: the watchdog's limit; 0 for none

  // Host options for the command: the watchdog's limit and, with --trace,
  // every boundary call printed as it happens.
  HostOptions host_options() const;
  // The first word, the module's path; throws when it is missing.
  std::string module(const char* command) const;
};

struct Command {
  const char* name;
  const char* usage;    // "info MODULE.gau"
  const char* summary;  // what it does, in a line
  int (*run)(const CommandArgs&);
};

// --scale's value, 1 to 16; throws "COMMAND: --scale takes ..." otherwise.
int parse_scale(const std::string& text, const char* command);

int command_info(const CommandArgs& args);
int command_render(const CommandArgs& args);
int command_preview(const CommandArgs& args);
int command_run(const CommandArgs& args);
int command_validate(const CommandArgs& args);
int command_bench(const CommandArgs& args);
int command_serve(const CommandArgs& args);
int command_diff(const CommandArgs& args);

}  // namespace panelhost

// panelhost: loads a gauge module outside the simulator, to show what it
// is, what it draws and what it does across the panel boundary.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "checks/child_process.h"
#include "commands.h"

namespace {

using panelhost::Command;
using panelhost::CommandArgs;
using panelhost::CommandError;
using panelhost::HostError;

const Command COMMANDS[] = {
    {"info", "info MODULE.gau", "the gauge's header, element chain, mouse regions and resources",
     panelhost::command_info},
    {"render",
     "render MODULE.gau -o FILE.png [--set ID=VALUE]... [--night] [--fail electrical]\n"
     "      [--scale N | --size WxH]",
     "one frame of the gauge as a PNG", panelhost::command_render},
    {"preview", "preview MODULE.gau DIRECTORY [--scale N | --size WxH]",
     "every state worth seeing, and a contact sheet of them, as PNGs", panelhost::command_preview},
    {"run", "run MODULE.gau SCENARIO.txt [--set ID=VALUE]... [--size WxH]",
     "a scenario: variables, clicks, frames, lighting, failures and expectations",
     panelhost::command_run},
    {"validate",
     "validate MODULE.gau [--check NAME]... [--seed N] [--ops N] [--junit FILE] [--json] |\n"
     "      validate --list",
     "whether the module keeps its side of the contract, check by check",
     panelhost::command_validate},
    {"serve", "serve MODULE.gau [--port N] [--scale N] [--size WxH]",
     "the gauge live in a browser at http://127.0.0.1:N/ (8610), reloading when the file changes",
     panelhost::command_serve},
    {"diff", "diff A.gau B.gau [SCENARIO.txt]... [-o DIR] [--seed N] [--ops N] [--json]",
     "whether two modules are the same gauge: records, pictures and behaviour, A | B",
     panelhost::command_diff},
    {"bench", "bench MODULE.gau", "per-frame and load cost, and file size, against their floor",
     panelhost::command_bench},
};

void usage(std::ostream& out) {
  out << "usage: panelhost [--trace] [--timeout MS] COMMAND ...\n\n";
  for (const Command& c : COMMANDS) out << "  " << c.usage << "\n      " << c.summary << "\n";
  out << "\n--trace prints every call across the module boundary as it happens.\n"
         "--timeout MS is the longest a call into the module may run (default 2000; 0 for no\n"
         "    limit); one that runs longer is named on stderr and the command exits 1.\n"
         "--size WxH draws the gauge scaled to W x H pixels, --scale N at N times its own\n"
         "    size; serve draws at --size and shows the picture zoomed by --scale.\n"
         "\nEvery command exits 0 when all held; 1 when the module failed (a check, an\n"
         "expectation, a fault, a file that is no module the host can use; for diff, the\n"
         "two differ); 2 when the command could not do its job (a bad argument, a file\n"
         "that cannot be opened, read or written, a malformed scenario).\n";
}

// A whole number of milliseconds, at most an hour.
bool parse_timeout(const std::string& text, uint32_t& ms) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = std::stoul(text);
  if (v > 3600000) return false;
  ms = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in LF alone, on a console, a pipe or a file alike: text mode
  // would turn each into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  panelhost::report_crashes_in_one_line();
  CommandArgs args;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--trace") {
      args.trace = true;
    } else if (a == "--timeout") {
      if (i + 1 >= argc || !parse_timeout(argv[i + 1], args.timeout_ms)) {
        std::cerr << "panelhost: --timeout takes a whole number of milliseconds, up to 3600000\n";
        return panelhost::EXIT_CANNOT_RUN;
      }
      ++i;
      panelhost::set_default_timeout_ms(args.timeout_ms);
    } else if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    } else if (command.empty()) {
      command = a;
    } else {
      args.words.push_back(a);
    }
  }
  if (command.empty()) {
    usage(std::cerr);
    return panelhost::EXIT_CANNOT_RUN;
  }
  for (const Command& c : COMMANDS) {
    if (command != c.name) continue;
    try {
      return c.run(args);
    } catch (const CommandError& e) {
      std::cerr << "panelhost: " << e.what() << "\n";
      return panelhost::EXIT_CANNOT_RUN;
    } catch (const HostError& e) {
      std::cerr << "panelhost: " << e.what() << "\n";
      return panelhost::EXIT_MODULE_FAILED;
    } catch (const std::exception& e) {
      // Anything else is the host's own trouble, not a verdict on the module.
      std::cerr << "panelhost: " << e.what() << "\n";
      return panelhost::EXIT_CANNOT_RUN;
    }
  }
  std::cerr << "panelhost: unknown command " << command << " (panelhost --help lists them)\n";
  return panelhost::EXIT_CANNOT_RUN;
}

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

#include "commands.h"
#include "process/child_process.h"
#include "project_version.h"
#include "support/encoding.h"
#include "support/process_end.h"

namespace {

using panelhost::Command;
using panelhost::CommandArgs;
using panelhost::CommandError;
using panelhost::HostError;

void usage(std::ostream& out) {
  out << "usage: panelhost [--trace] [--timeout MS] COMMAND ...\n\n";
  for (const Command& c : panelhost::command_table())
    out << "  " << c.usage << "\n      " << c.summary << "\n";
  out << "\n--trace prints every call across the module boundary as it happens.\n"
         "--timeout MS is the longest a call into the module may run (default "
      << panelhost::DEFAULT_TIMEOUT_MS
      << "; 0 for no\n"
         "    limit); one that runs longer is named on stderr and the command exits 1.\n"
         "--size WxH draws the gauge scaled to W x H pixels, --scale N at N times its own\n"
         "    size; serve draws at --size and shows the picture zoomed by --scale; install's\n"
         "    --size WxH is the gauge's size on the panel.\n"
         "-q: render, preview, record, check, diff and panel print no line of what they\n"
         "    wrote; -v: diff and check say so when the two are the same.\n"
         "panelhost help COMMAND (or COMMAND --help, COMMAND -h) gives one command's usage;\n"
         "    panelhost --version the version.\n"
         "\nEvery command exits 0 when all held; 1 when the module failed (a check, an\n"
         "expectation, a fault, a file that is no module the host can use; for diff, the\n"
         "two differ); 2 when the command could not do its job (a bad argument, a file\n"
         "that cannot be opened, read or written, a malformed scenario).\n";
}

// panelhost help [COMMAND]: the whole usage, or one command's.
int help(const std::vector<std::string>& words) {
  if (words.empty()) {
    usage(std::cout);
    return panelhost::EXIT_HELD;
  }
  if (words.size() > 1) {
    std::cerr << "panelhost: help: usage: help [COMMAND]\n";
    return panelhost::EXIT_CANNOT_RUN;
  }
  const Command* c = panelhost::find_command(words[0]);
  if (!c) {
    std::cerr << "panelhost: help: no command named " << words[0]
              << " (panelhost help lists them)\n";
    return panelhost::EXIT_CANNOT_RUN;
  }
  std::cout << "usage: panelhost " << c->usage << "\n    " << c->summary << "\n";
  return panelhost::EXIT_HELD;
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

// --gauge NAME among a command's words: taken out into args.gauge.
void take_gauge_option(const std::string& command, CommandArgs& args) {
  std::vector<std::string> rest;
  bool given = false;
  for (size_t i = 0; i < args.words.size(); ++i) {
    if (args.words[i] != "--gauge") {
      rest.push_back(args.words[i]);
      continue;
    }
    if (i + 1 >= args.words.size() || args.words[i + 1].empty())
      throw CommandError(command + ": --gauge needs the name of one of the module's gauges");
    if (given) throw CommandError(command + ": --gauge is given twice");
    args.gauge = args.words[++i];
    given = true;
  }
  args.words = rest;
}

int run(const std::vector<std::string>& argv) {
  const size_t argc = argv.size();
  CommandArgs args;
  std::string command;
  for (size_t i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--trace") {
      args.trace = true;
    } else if (a == "--timeout") {
      if (i + 1 >= argc || !parse_timeout(argv[i + 1], args.timeout_ms)) {
        std::cerr << "panelhost: --timeout takes a whole number of milliseconds, up to 3600000\n";
        return panelhost::EXIT_CANNOT_RUN;
      }
      ++i;
    } else if (a == "--help" || a == "-h") {
      // After a command, that command's own usage, as help COMMAND gives it.
      if (command.empty() || command == "help") {
        usage(std::cout);
        return panelhost::EXIT_HELD;
      }
      return help({command});
    } else if (a == "--version" && command.empty()) {
      std::cout << "panelhost " << PROJECT_VERSION_TEXT << "\n";
      return panelhost::EXIT_HELD;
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
  if (command == "help") return help(args.words);
  if (const Command* c = panelhost::find_command(command)) {
    try {
      if (c->takes_gauge) take_gauge_option(command, args);
      return c->run(args);
    } catch (const CommandError& e) {
      std::cerr << "panelhost: " << panelhost::valid_utf8_text(e.what()) << "\n";
      return panelhost::EXIT_CANNOT_RUN;
    } catch (const HostError& e) {
      std::cerr << "panelhost: " << panelhost::valid_utf8_text(e.what()) << "\n";
      return panelhost::EXIT_MODULE_FAILED;
    } catch (const std::exception& e) {
      // Anything else is the host's own trouble, not a verdict on the module.
      std::cerr << "panelhost: " << panelhost::valid_utf8_text(e.what()) << "\n";
      return panelhost::EXIT_CANNOT_RUN;
    }
  }
  std::cerr << "panelhost: unknown command " << command << " (panelhost help lists them)\n";
  return panelhost::EXIT_CANNOT_RUN;
}

}  // namespace

// The exit status is the command's verdict: once it is decided and printed,
// the process ends with it, and nothing that would run at a normal exit can
// turn it into a crash.
int main() {
  // Lines end in LF alone, on a console, a pipe or a file alike: text mode
  // would turn each into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  panelhost::report_crashes_in_one_line();
  // Every word as UTF-8, from the system's wide command line: a file
  // named outside the ANSI code page is still that file.
  panelhost::end_process(run(panelhost::utf8_arguments()));
}

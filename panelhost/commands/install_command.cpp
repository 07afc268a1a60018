// panelhost install and uninstall: the module into a simulator's folders
// and onto a window of an aircraft's panel, and out again.
#include <iostream>

#include "commands.h"
#include "install/install.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// "X,Y" as two whole numbers; `positive` for a size.
bool parse_pair(const std::string& text, bool positive, int& a, int& b) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  std::optional<int> x = parse_int(text.substr(0, comma));
  std::optional<int> y = parse_int(text.substr(comma + 1));
  if (!x || !y) return false;
  if (positive ? (*x < 1 || *y < 1 || *x > 65535 || *y > 65535)
               : (*x < -65535 || *y < -65535 || *x > 65535 || *y > 65535))
    return false;
  a = *x;
  b = *y;
  return true;
}

void need(bool given, const char* command, const char* option) {
  if (!given) throw HostError(std::string(command) + ": " + option + " is needed");
}

}  // namespace

int command_install(const CommandArgs& args) {
  install::InstallRequest r;
  r.gauge = args.gauge;
  bool at = false;
  try {
    std::vector<CommandOption> options = {
        {"--sim", true, [&](const std::string& v) { r.sim = v; }, "the simulator's folder"},
        {"--aircraft", true, [&](const std::string& v) { r.aircraft = v; },
         "the aircraft's folder"},
        {"--window", true,
         [&](const std::string& v) {
           std::optional<int> n = parse_int(v);
           if (!n || *n < 0 || *n > 999)
             throw HostError("install: --window takes a window's number, 0 to 999, not " + v);
           r.window = *n;
         },
         "a window's number"},
        {"--at", true,
         [&](const std::string& v) {
           if (!parse_pair(v, false, r.x, r.y))
             throw HostError("install: --at takes X,Y in the window's pixels, not " + v);
           at = true;
         },
         "X,Y"},
        {"--size", true,
         [&](const std::string& v) {
           int w = 0, h = 0;
           if (!parse_pair(v, true, w, h))
             throw HostError("install: --size takes W,H, each 1 or more, not " + v);
           r.width = w;
           r.height = h;
         },
         "W,H"},
        {"--sound", true, [&](const std::string& v) { r.sound = v; }, "a .wav file"},
        {"--dry-run", false, [&](const std::string&) { r.dry_run = true; }},
    };
    std::vector<std::string> named = read_command_words("install", args.words, options, 1);
    need(!named.empty(), "install", "the module, FILE.gau,");
    r.module = named[0];
    need(!r.sim.empty(), "install", "--sim SIM_DIR");
    need(!r.aircraft.empty(), "install", "--aircraft AIRCRAFT_DIR");
    need(r.window >= 0, "install", "--window N");
    need(at, "install", "--at X,Y");
  } catch (const HostError& e) {
    std::cerr << "panelhost: " << e.what() << "\n";
    return EXIT_CANNOT_RUN;
  }
  return install::run_install(r, std::cout, std::cerr);
}

int command_uninstall(const CommandArgs& args) {
  install::UninstallRequest r;
  try {
    std::vector<CommandOption> options = {
        {"--sim", true, [&](const std::string& v) { r.sim = v; }, "the simulator's folder"},
        {"--aircraft", true, [&](const std::string& v) { r.aircraft = v; },
         "the aircraft's folder"},
    };
    std::vector<std::string> named = read_command_words("uninstall", args.words, options, 1);
    need(!named.empty(), "uninstall", "the module, FILE.gau,");
    r.module = named[0];
    need(!r.sim.empty(), "uninstall", "--sim SIM_DIR");
    need(!r.aircraft.empty(), "uninstall", "--aircraft AIRCRAFT_DIR");
  } catch (const HostError& e) {
    std::cerr << "panelhost: " << e.what() << "\n";
    return EXIT_CANNOT_RUN;
  }
  return install::run_uninstall(r, std::cout, std::cerr);
}

}  // namespace panelhost

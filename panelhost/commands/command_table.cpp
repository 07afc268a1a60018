// The panelhost program's commands, each with its usage line and what it
// does: the one list the help, the usage answers and main's dispatch read.
#include <cstring>
#include <string>

#include "commands.h"
#include "viewer/server.h"

namespace panelhost {
namespace {

// Built before COMMANDS below, which points at it.
const std::string SERVE_SUMMARY = "the gauge live in a browser at http://127.0.0.1:N/ (" +
                                  std::to_string(viewer::DEFAULT_PORT) +
                                  "), reloading when the file changes;"
                                  " with --panel, a panel window live, its gauges placed by"
                                  " dragging and saved";

// An entry that leaves out the last field gets takes_gauge false, as uninstall, doctor and panel
// do. Line breaks and indents in a usage text are layout for the help, and usage_line folds them
// away. Because one summary is a pointer taken from a std::string, the table is filled during
// static initialization, so read it only once main has begun.
const Command COMMANDS[] = {
    {"info", "info MODULE.gau [--gauge NAME]",
     "the module's gauges; each one's header, element chain and mouse regions; its resources",
     command_info, true},
    {"render",
     "render MODULE.gau -o FILE.png [--set ID=VALUE]... [--night]\n"
     "      [--fail electrical|KEY]... [--scale N | --size WxH] [-q]",
     "one frame of the gauge as a PNG", command_render, true},
    {"preview", "preview MODULE.gau DIRECTORY [--gauge NAME] [--scale N | --size WxH] [-q]",
     "every state worth seeing, and a contact sheet of them, as PNGs", command_preview, true},
    {"run", "run MODULE.gau SCENARIO.txt [--gauge NAME] [--set ID=VALUE]... [--size WxH]",
     "a scenario: variables, clicks, frames, lighting, failures and expectations", command_run,
     true},
    {"validate",
     "validate MODULE.gau [--gauge NAME] [--check NAME]... [--seed N] [--ops N] [--junit FILE]\n"
     "      [--json] |"
     "      validate --list",
     "whether the module keeps its side of the contract, check by check", command_validate, true},
    {"serve",
     "serve MODULE.gau [--gauge NAME] [--port N] [--scale N] [--size WxH]\n"
     "      | serve --panel PANEL_CFG [--window N] [--sim SIM_DIR] [--module FILE.gau] [--port N]",
     SERVE_SUMMARY.c_str(), command_serve, true},
    {"diff",
     "diff A.gau B.gau [SCENARIO.txt]... [--gauge NAME] [-o DIR] [--seed N] [--ops N] [--json]\n"
     "      [-q] [-v]",
     "whether two modules are the same gauge: records, pictures and behaviour, A | B", command_diff,
     true},
    {"record",
     "record MODULE.gau [SCENARIO.txt]... -o NAME.golden [--gauge NAME] [--seed N] [--ops N]\n"
     "      [-q]",
     "the module's records, pictures and behaviour as a golden file, for review", command_record,
     true},
    {"check", "check MODULE.gau NAME.golden [--gauge NAME] [-o DIR] [--update] [-q] [-v]",
     "whether the module still behaves as its golden file says, in diff's lines", command_check,
     true},
    {"bench", "bench MODULE.gau [--gauge NAME]",
     "per-frame and load cost, and file size, against their floor", command_bench, true},
    {"install",
     "install FILE.gau --sim SIM_DIR --aircraft AIRCRAFT_DIR --window N --at X,Y [--size WxH]\n"
     "      [--gauge NAME] [--sound FILE.wav] [--dry-run] [--force] [--keep-backups N]",
     "the module and sound into the simulator, its gauge line into a window of panel.cfg; "
     "--dry-run shows the change as a diff",
     command_install, true},
    {"uninstall",
     "uninstall FILE.gau --sim SIM_DIR --aircraft AIRCRAFT_DIR [--force] [--keep-backups N]",
     "takes out the gauge line and the files install added that nothing else uses",
     command_uninstall},
    {"doctor", "doctor --sim SIM_DIR --aircraft AIRCRAFT_DIR [--json]",
     "why a gauge does not show: each finding with its file and line (exit 1 when any)",
     command_doctor},
    {"panel",
     "panel PANEL_CFG [--window N] [--module FILE.gau]... [--sim SIM_DIR] [-o DIR]\n"
     "      [--set ID=VALUE]... [--night] [--fail electrical|KEY]... [-q]",
     "each window of an aircraft's panel as a PNG: its background, the gauges the host can "
     "load drawn live, the others outlined",
     command_panel},
};

}  // namespace

// The span views the static array without copying it and takes its length from the array's type,
// so a new entry needs no count changed.
std::span<const Command> command_table() { return COMMANDS; }

// The whole name must match, case included: "diff" is found, "dif" and "Diff" give null. The
// pointer leads into the table, so the caller must not free it.
const Command* find_command(const std::string& name) {
  for (const Command& c : COMMANDS) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The name must not be null, as it is made into a std::string both for the lookup and for the
// answer.
std::string usage_line(const char* name) {
  const Command* c = find_command(name);
  // One line, however many the help gives it.
  std::string usage;
  // A name that is not in the table stands in for its own usage, so "foo" gives "foo: usage: foo"
  // and the null pointer is not followed.
  for (const char* p = c ? c->usage : name; *p; ++p) {
    if (*p != '\n') {
      usage += *p;
    } else {
      // A line break and the indent after it become one space, so "--json]\n      [-q]" reads
      // "--json] [-q]". The loop looks one character ahead and stops on the last space, which the
      // outer ++p then steps over; at the end of the text p[1] is the terminator, which ends it
      // too.
      usage += ' ';
      while (p[1] == ' ') ++p;
    }
  }
  // The usage texts begin with the command's name themselves, so it appears twice: "bench: usage:
  // bench MODULE.gau [--gauge NAME]".
  return std::string(name) + ": usage: " + usage;
}

}  // namespace panelhost

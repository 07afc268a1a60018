// The panelhost program's commands. Each takes the words after the command
// name (global options such as --trace already removed) and returns the exit
// code; a HostError it throws becomes one line on stderr and exit code 1, a
// CommandError exit code 2 (host_error.h).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/drawn_size.h"
#include "core/panel_host.h"
#include "core/panel_state.h"
#include "diff/compare.h"
#include "diff/observe.h"
#include "script/scenario.h"
#include "script/words.h"
#include "support/frame.h"
#include "support/pinned_libraries.h"

namespace panelhost {

struct CommandArgs {
  std::vector<std::string> words;
  bool trace = false;
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;  // --timeout: the watchdog's limit; 0 for none
  // --gauge NAME, for the commands that take it: the module's gauge to run
  // (empty: the first; for validate, diff, record and check: every one).
  std::string gauge;

  // Host options for the command: the gauge, the watchdog's limit and,
  // with --trace, every boundary call printed as it happens.
  HostOptions host_options() const;
  // The module's path, for a command that takes it and no option of its
  // own: the one word, read as every command's are (read_command_words);
  // throws when it is missing, and for any other word.
  std::string module(const char* command) const;
};

struct Command {
  const char* name;
  const char* usage;    // "info MODULE.gau"
  const char* summary;  // what it does, in a line
  int (*run)(const CommandArgs&);
  bool takes_gauge = false;  // --gauge NAME, read into CommandArgs::gauge
};

// Every command, in the order the help lists them (command_table.cpp).
std::span<const Command> command_table();
// The command of that name; null when there is none.
const Command* find_command(const std::string& name);
// A command's answer to words it cannot use: "diff: usage: diff A.gau ...",
// its usage as the help gives it, in one line.
std::string usage_line(const char* name);

// An option a command takes: its name, and what it does with its value
// ("" for an option that takes none). `missing` names the value in the
// line for an option given without one: "run: --set needs ID=VALUE".
struct CommandOption {
  const char* name;
  bool takes_value;
  std::function<void(const std::string& value)> take;
  const char* missing = "a value";
};
// Reads a command's words (options.cpp): each option, and the other words,
// at most `most`, returned in order. An unknown option, an option without
// its value and a word too many each throw the command's one line:
// "render: unknown option --frobnicate", "serve: unexpected argument x".
std::vector<std::string> read_command_words(const char* command,
                                            const std::vector<std::string>& words,
                                            const std::vector<CommandOption>& options, size_t most);

// --set's value, ID=VALUE; throws "COMMAND: --set takes ID=VALUE, ..."
// otherwise.
Setting parse_set_option(const std::string& text, const char* command);
// --seed's value, any 64-bit number, in decimal or hex; throws "COMMAND:
// --seed takes ..." for anything else, a number too large included.
uint64_t parse_seed(const std::string& text, const char* command);
// --scale's value, 1 to 16; throws "COMMAND: --scale takes ..." otherwise.
int parse_scale(const std::string& text, const char* command);
// --size's value, WxH; throws "COMMAND: --size takes WxH, ..." otherwise.
DrawnSize parse_size(const std::string& text, const char* command);

// The size a command draws at: --scale N or --size WxH, at most one of them.
struct DrawnSizeOption {
  // `scale`: what is drawn at without either.
  explicit DrawnSizeOption(const char* command, int scale = 1) : command(command), scale(scale) {}
  const char* command;
  int scale;
  DrawnSize size;
  bool given_scale = false, given_size = false;

  void take_scale(const std::string& text);
  void take_size(const std::string& text);
  void check() const;
  DrawnSize drawn() const;
};

// The panel state a gauge is drawn in: --set ID=VALUE (any number),
// --night and --fail FAILURE (any number), as render and panel take them.
std::vector<CommandOption> panel_state_options(const char* command, PanelState& state);
// The module loaded, its gauge run to its first frame in `state`, and that
// frame; throws HostError when the module fails on the way. With
// `imports`, the system libraries the host loaded for the module are held
// there, and stay loaded once it is unloaded.
Frame render_state(const CommandArgs& args, const std::string& module, const PanelState& state,
                   PinnedLibraries* imports = nullptr);

// -q: no line of what the command wrote.
CommandOption quiet_option(bool& quiet);
// The line a command prints for a picture it wrote: "wrote gps.png (672x160)".
std::string wrote_line(const std::string& path, const Frame& picture);

// Makes the folder a command writes into, unless it is there already; its
// parent must be. Throws "COMMAND: DIR: cannot make the folder" otherwise.
void make_folder(const std::string& dir, const char* command);

// The names of the module's gauges, read from its file as the panel file's
// readers read them (nothing of the module runs); empty when the file does
// not tell (a module that cannot be used, which the command then finds and
// reports itself).
std::vector<std::string> module_gauge_names(const std::string& module);
// Throws the one line naming the gauges there are when --gauge names none of
// `names` (nothing when either is empty).
void require_gauge(const CommandArgs& args, const std::string& module,
                   const std::vector<std::string>& names);

int command_info(const CommandArgs& args);
int command_render(const CommandArgs& args);
int command_preview(const CommandArgs& args);
int command_run(const CommandArgs& args);
int command_validate(const CommandArgs& args);
int command_bench(const CommandArgs& args);
int command_serve(const CommandArgs& args);
int command_diff(const CommandArgs& args);
int command_install(const CommandArgs& args);
int command_uninstall(const CommandArgs& args);
int command_doctor(const CommandArgs& args);
int command_panel(const CommandArgs& args);

int command_record(const CommandArgs& args);
int command_check(const CommandArgs& args);

// --ops's value, 1 to the most a session holds; throws "COMMAND: --ops
// takes ..." otherwise.
uint32_t parse_operations(const std::string& text, const char* command);

}  // namespace panelhost

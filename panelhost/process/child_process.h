// Running a piece of work in a child process, so that whatever the module
// does there (a crash the guard cannot catch, a corrupted stack or heap, a
// routine that never returns) ends that child and not the caller.
//
// Every child belongs to a job of this process's that ends them all when
// the process ends: a parent cut off from outside (a time limit, Ctrl-C, a
// kill) leaves no child running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelhost {

struct ChildResult {
  bool timed_out = false;  // killed after the time limit
  uint32_t exit_code = 0;
  std::string output;  // what it wrote to stdout
  std::string errors;  // and to stderr
};

// Runs `program` with `args`, for at most `timeout_ms`. Throws HostError
// when it cannot be started. Safe to call from several threads at once.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        uint32_t timeout_ms);
// Runs this program again with `args`.
ChildResult run_self(const std::vector<std::string>& args, uint32_t timeout_ms);

// In the child: an exception nobody handles ends the process at once, with
// the exception's code as its exit code, instead of starting a debugger or
// showing a dialog.
void exit_on_unhandled_exception();

// In a command: an exception nobody handles (one beyond the host's guard,
// such as a fault inside the system's loader) ends the process at once with
// exit code 1 and one line on stderr naming the call into the module then
// running, instead of starting a debugger.
void report_crashes_in_one_line();

// "access violation (exception 0xc0000005)" for an exit code that is an
// exception's, else "exit code N".
std::string describe_exit(uint32_t code);

// The last line a child wrote on stderr (ChildResult::errors), without the
// program's name: the one line a command ends with, "MODULE: gauge_draw
// crashed: ...". Empty when it wrote none.
std::string last_error_line(const std::string& errors);

}  // namespace panelhost

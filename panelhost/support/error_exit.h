// How a command ends on an error: the one line it prints and the exit code
// the error's kind gives (host_error.h), in one place for every command
// that catches its own.
#pragma once

#include <new>
#include <ostream>
#include <string>

#include "host_error.h"

namespace panelhost {

// How one command's errors end it.
struct ErrorExit {
  // The command, "record": its lines start "panelhost: record: ", once
  // (a line that names it already is not given it again).
  const char* command;
  // The exit code of a HostError that is no CommandError: the module's
  // fault by default; a command that loads no module says 2.
  int host_error = EXIT_MODULE_FAILED;
  // The line for running out of memory (then exit code 2); null leaves
  // it to the caller.
  const char* out_of_memory = nullptr;
};

// "panelhost: COMMAND: TEXT", or "panelhost: TEXT" where TEXT starts with
// "COMMAND: ".
std::string error_line(const char* command, const std::string& text);

// The end of a command on `e`: its line on `err`, and the exit code
// returned, 2 for a CommandError, ErrorExit::host_error for another.
int error_exit(const ErrorExit& how, const HostError& e, std::ostream& err);

// What `body` returns, its exit code; an error it throws ends it instead,
// as error_exit says.
template <typename Body>
int exit_code_of(const ErrorExit& how, std::ostream& err, Body&& body) {
  try {
    return body();
  } catch (const HostError& e) {
    return error_exit(how, e, err);
  } catch (const std::bad_alloc&) {
    if (!how.out_of_memory) throw;
    err << error_line(how.command, how.out_of_memory) << "\n";
    return EXIT_CANNOT_RUN;
  }
}

}  // namespace panelhost

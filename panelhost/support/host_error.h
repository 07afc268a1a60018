#pragma once

#include <stdexcept>
#include <string>

namespace panelhost {

// What the panel host reports when a module cannot be loaded or misbehaves:
// one line, fit for stderr. A command that ends on one exits 1: the module
// failed.
struct HostError : std::runtime_error {
  explicit HostError(const std::string& what) : std::runtime_error(what) {}
};

// The command could not do its job, through no fault of the module's: a bad
// argument, a file that cannot be opened, read or written, a malformed
// scenario, a resource of the system's that failed. One line, like a
// HostError; a command that ends on one exits 2.
struct CommandError : HostError {
  explicit CommandError(const std::string& what) : HostError(what) {}
};

// The exit codes every command ends with.
enum ExitCode : int {
  EXIT_HELD = 0,           // every check and expectation held
  EXIT_MODULE_FAILED = 1,  // a check, an expectation, a fault: the module's doing
  EXIT_CANNOT_RUN = 2,     // the command could not do its job (CommandError)
};

}  // namespace panelhost

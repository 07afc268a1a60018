/*
 * Ends a command on a caught error: one line on the stream and an exit code chosen by the error's
 * kind.
 */
#include "error_exit.h"

namespace panelhost {

std::string error_line(const char* command, const std::string& text) {
  const std::string own = std::string(command) + ": ";
  return "panelhost: " + (text.rfind(own, 0) == 0 ? "" : own) + text;
}

int error_exit(const ErrorExit& how, const HostError& e, std::ostream& err) {
  err << error_line(how.command, e.what()) << "\n";
  // CommandError derives from HostError, so the cast tells them apart.
  return dynamic_cast<const CommandError*>(&e) ? EXIT_CANNOT_RUN : how.host_error;
}

}  // namespace panelhost

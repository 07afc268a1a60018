// The system's errors as the user reads them: a short phrase in words, with
// the code after it, "access denied (error 5)".
#pragma once

#include <string>

namespace panelhost {

// The system's last error, as a short phrase.
std::string last_error_text();
std::string error_text(unsigned long code);

}  // namespace panelhost

// validate's checks of the module's routines called straight, not through
// a lifecycle step: the library entry routine, for every reason the system
// calls it with, and the icon's value callback, with records the host
// makes.
#pragma once

#include <string>

#include "validate.h"

namespace panelhost {

CheckOutcome check_entry(const std::string& module, const CheckOptions& options);
CheckOutcome check_value_callback(const std::string& module, const CheckOptions& options);

}  // namespace panelhost

#pragma once

#include <ostream>

#include "core/host.h"

namespace panelhost {

// Describes an installed gauge: its header, element chain, mouse regions
// and the module's resources.
void print_info(const PanelHost& host, std::ostream& out);

// "transparency, erase, bright, hidden" for a set of image flags.
std::string describe_image_flags(uint32_t flags);

}  // namespace panelhost

#pragma once

#include <ostream>

#include "core/host.h"

namespace panelhost {

// The module a host has loaded, and the gauges of its Linkage list.
void print_module(const PanelHost& host, std::ostream& out);
// The host's installed gauge: its header, element chain and mouse regions.
void print_gauge(const PanelHost& host, std::ostream& out);

// "transparency, erase, bright, hidden" for a set of image flags.
std::string describe_image_flags(uint32_t flags);

}  // namespace panelhost

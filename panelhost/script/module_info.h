// A module described as `info` shows it, read from the module itself: its
// file and Linkage list, and for each gauge of the list its header, its
// element chain (each element's bitmaps, place, flags, icon variable and
// failures), its mouse regions (with what each event and variable means
// where the host's table knows) and, after the last gauge, the module's
// resources.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "core/panel_host.h"

namespace panelhost {

// Loads the module once for each gauge of its Linkage list (only the
// gauge the options name, when they name one), each in a host of its own
// made with options anew from `host_options`, installs the gauge as the
// panel system does and writes what it reads to `out` as it goes, so that
// a trace the options print falls between the lines of the gauge it is of.
// Throws what the host throws for a module it cannot load or a gauge that
// fails on the way; what was written by then stays written.
void describe_module(const std::string& module, const std::function<HostOptions()>& host_options,
                     std::ostream& out);

// The module a host has loaded, and the gauges of its Linkage list.
void print_module(const PanelHost& host, std::ostream& out);
// The host's installed gauge: its header, element chain and mouse regions.
void print_gauge(const PanelHost& host, std::ostream& out);

// "transparency, erase, bright, hidden" for a set of image flags.
std::string describe_image_flags(uint32_t flags);

}  // namespace panelhost

// validate's records checks: the module's static records and bitmaps as the
// host reads them after load, field by field against the gauge's fixed
// values (gauge_records.h). Each reports the first field that differs, by
// name, with what the module holds and what it must hold.
#pragma once

#include <string>

namespace panelhost {

class PanelHost;
struct PeFile;
}  // namespace panelhost
struct GAUGEHDR;
namespace panelhost {

// Each returns "" when every field holds its value, or one line naming the
// first that does not. The host has the module loaded (and, for the mouse
// list, installed).
std::string linkage_difference(const PanelHost& host);
std::string header_difference(const PanelHost& host);
std::string elements_difference(const PanelHost& host);
std::string mouse_difference(const PanelHost& host);
std::string bitmaps_difference(const PeFile& pe);

// The panel system's rules for every gauge's records, read from its own:
// the same form of answer. The mouse list is the one the host has
// installed, if the gauge handed one over.
std::string linkage_rules(const PanelHost& host);
std::string header_rules(const PanelHost& host, const GAUGEHDR* gauge);
std::string elements_rules(const PanelHost& host, const GAUGEHDR* gauge);
std::string mouse_rules(const PanelHost& host, const GAUGEHDR* gauge);
std::string bitmaps_rules(const PeFile& pe);

}  // namespace panelhost

// validate's records checks: the module's static records and bitmaps as the
// host reads them after load, field by field against the gauge's fixed
// values (gauge_records.h). Each reports the first field that differs, by
// name, with what the module holds and what it must hold.
#pragma once

#include <string>

namespace panelhost {

class PanelHost;
struct PeFile;

// Each returns "" when every field holds its value, or one line naming the
// first that does not. The host has the module loaded (and, for the mouse
// list, installed).
std::string linkage_difference(const PanelHost& host);
std::string header_difference(const PanelHost& host);
std::string elements_difference(const PanelHost& host);
std::string mouse_difference(const PanelHost& host);
std::string bitmaps_difference(const PeFile& pe);

}  // namespace panelhost

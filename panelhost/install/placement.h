// Where a gauge sits in its window, as the panel system places it: the
// window's design size, and the gauge's size from its line and its module.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "panelcfg/panel_file.h"
#include "support/module_names.h"

namespace panelhost::install {

// A window's design size: size_mm, or else its background's pixel size
// (the BMP named by file=, in the panel folder). Nothing when neither is
// known.
std::optional<std::pair<int, int>> window_size(const panelcfg::Window& w,
                                               const std::string& panel_dir);

// A gauge's size: as its line gives it; with the width alone, the height
// keeps the gauge's aspect; with neither, its natural size. 0 x 0 when
// nothing says.
std::pair<int, int> gauge_size(std::optional<int> width, std::optional<int> height,
                               const ModuleGauge& gauge);

// Why a gauge at (x, y) of that size is not wholly inside a window of
// that size, "" when it is.
std::string outside_window(int x, int y, std::pair<int, int> size, std::pair<int, int> window);

}  // namespace panelhost::install

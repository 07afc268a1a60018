// Drawing the element chain, and writing what was drawn.
//
// The host's drawing rules, as element_list_plot applies them, element by
// element in chain order, each at its position:
//  - IMAGE_HIDDEN: the element is not drawn;
//  - a failure the element lists with the do-not-draw action, while that
//    failure is active: not drawn;
//  - IMAGE_USE_ERASE: what lay under the element where it was last drawn is
//    put back before it is drawn again;
//  - IMAGE_USE_TRANSPARENCY: pure black (0, 0, 0) pixels are skipped, and no
//    other colour is;
//  - an icon draws the icon its value callback chose at the last update
//    (nothing when the result named no icon);
//  - at night, an element without IMAGE_USE_BRIGHT is drawn at
//    NIGHT_BRIGHTNESS of its colour; a bright one at full brightness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/frame.h"
#include "support/png.h"

namespace panelhost {

// Night panel lighting: 35% of the day colour, rounded. Dim enough that
// the lit button and the lit satellite picture stand out clearly, bright
// enough that the grey keys and their lettering stay readable.
constexpr int NIGHT_BRIGHTNESS_PERCENT = 35;

uint8_t dim_for_night(uint8_t channel);

// Each pixel becomes a `scale` x `scale` block.
Frame scale_frame(const Frame& frame, int scale);

// A frame laid over a solid colour: undrawn pixels take the colour.
Frame over_colour(const Frame& frame, Rgba colour);

// Places `tile` into `sheet` with its top-left corner at (x, y).
void paste(Frame& sheet, const Frame& tile, int x, int y);

}  // namespace panelhost

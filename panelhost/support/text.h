// Plain labels on a picture, in stb's small built-in font.
#pragma once

#include <string>

#include "frame.h"

namespace panelhost {

// The size of `text` drawn at `scale` (each font pixel a scale x scale
// block): its width, and the height of one line.
int text_width(const std::string& text, int scale);
int text_height(int scale);

// Draws `text` with its top-left corner at (x, y), clipped to the frame.
void draw_text(Frame& frame, int x, int y, const std::string& text, int scale, Rgba colour);

}  // namespace panelhost

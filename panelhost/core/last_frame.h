// What the last frame shows: whether an element was drawn in it, and the
// icon an icon element drew there. Scenarios' expectations, the viewer's
// state and diff's observations all ask the canvas the same way.
#pragma once

#include "panel_host.h"

namespace panelhost {

// Whether the element was drawn in the last frame: an erasing element by
// the host's record of where the last plot drew it, any other by every
// pixel its shown image puts down being on the canvas where it stands.
bool element_drawn(const PanelHost& host, const ElementState& element);
// The icon an icon element drew in the last frame (-1: none).
int drawn_icon(const PanelHost& host, const ElementState& icon);

}  // namespace panelhost

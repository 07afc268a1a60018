#include "last_frame.h"

#include "render.h"

namespace panelhost {
namespace {

// Every pixel the image puts down, as the host would draw it where the
// element stands. Away from the bright flag, the night colour also counts,
// so the answer does not hang on the lighting since the frame.
bool image_on_canvas(const PanelHost& host, const ELEMENT_HEADER* e, const HostImage& image) {
  const Frame& canvas = host.canvas();
  if (canvas.width == 0) return false;
  const int x0 = e->position.x - e->ofs.x, y0 = e->position.y - e->ofs.y;
  const bool may_dim = !(e->image_flags & IMAGE_USE_BRIGHT);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!canvas.contains(x0 + x, y0 + y)) continue;
      uint32_t rgb = image.pixel(x, y);
      if ((e->image_flags & IMAGE_USE_TRANSPARENCY) && rgb == 0) continue;
      const Rgba day{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
      const Rgba night{dim_for_night(day.r), dim_for_night(day.g), dim_for_night(day.b), 255};
      const Rgba& at = canvas.at(x0 + x, y0 + y);
      if (!(at == day) && !(may_dim && at == night)) return false;
    }
  }
  return true;
}

}  // namespace

bool element_drawn(const PanelHost& host, const ElementState& s) {
  // An erasing element's host record says where the last plot drew it.
  if (s.element->image_flags & IMAGE_USE_ERASE) return s.drawn;
  const HostImage* image = s.shown_image();
  return image && image_on_canvas(host, s.element, *image);
}

int drawn_icon(const PanelHost& host, const ElementState& icon) {
  return element_drawn(host, icon) ? icon.current_icon : -1;
}

}  // namespace panelhost

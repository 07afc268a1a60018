#include "render.h"

#include <cstdio>
#include <fstream>

#include "host.h"

namespace panelhost {

uint8_t dim_for_night(uint8_t channel) {
  return uint8_t((channel * NIGHT_BRIGHTNESS_PERCENT + 50) / 100);
}

static bool failed_out(const PanelHost& host, const ELEMENT_HEADER* e) {
  for (const FAILURE_RECORD* f = e->failure; f && host.contains(f, sizeof *f) && f->key; ++f) {
    if (f->action == FAIL_ACTION_NO_DRAW && host.failure_active(f->key)) return true;
  }
  return false;
}

void PanelHost::draw_element(ElementState& s) {
  ELEMENT_HEADER* e = s.element;
  const uint32_t flags = e->image_flags;

  if ((flags & IMAGE_HIDDEN) || failed_out(*this, e)) return;

  const HostImage* image = nullptr;
  if (e->element_type == ELEMENT_TYPE_ICON) {
    if (s.current_icon >= 0 && size_t(s.current_icon) < s.images.size())
      image = s.images[size_t(s.current_icon)].get();
  } else if (!s.images.empty()) {
    image = s.images[0].get();
  }
  if (!image) return;

  const PIXPOINT at = {e->position.x - e->ofs.x, e->position.y - e->ofs.y};
  if (flags & IMAGE_USE_ERASE) {
    s.under = Frame(image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        if (canvas_.contains(at.x + x, at.y + y)) s.under.at(x, y) = canvas_.at(at.x + x, at.y + y);
      }
    }
    s.drawn = true;
    s.drawn_at = at;
  }

  const bool dim = night_ && !(flags & IMAGE_USE_BRIGHT);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if (!canvas_.contains(at.x + x, at.y + y)) continue;
      uint32_t rgb = image->pixel(x, y);
      if ((flags & IMAGE_USE_TRANSPARENCY) && rgb == 0) continue;
      Rgba p{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
      if (dim) p = {dim_for_night(p.r), dim_for_night(p.g), dim_for_night(p.b), 255};
      canvas_.at(at.x + x, at.y + y) = p;
    }
  }
}

// The canvas takes the size of the root's built image, the background.
// Erasing elements are taken off first, the last drawn first, so each puts
// back what lay under it; then the chain is drawn in order.
void PanelHost::plot_elements(ELEMENT_HEADER* root) {
  if (elements_.empty() || elements_[0].element != root || elements_[0].images.empty()) return;
  const HostImage& background = *elements_[0].images[0];
  if (canvas_.width != background.width || canvas_.height != background.height)
    canvas_ = Frame(background.width, background.height);
  for (auto s = elements_.rbegin(); s != elements_.rend(); ++s) {
    if (s->drawn) paste(canvas_, s->under, s->drawn_at.x, s->drawn_at.y);
    s->drawn = false;
  }
  for (ElementState& s : elements_) draw_element(s);
}

Frame scale_frame(const Frame& frame, int scale) {
  Frame out(frame.width * scale, frame.height * scale);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.at(x, y) = frame.at(x / scale, y / scale);
  }
  return out;
}

Frame over_colour(const Frame& frame, Rgba colour) {
  Frame out = frame;
  for (Rgba& p : out.pixels) {
    if (p.a == 0) p = colour;
  }
  return out;
}

void paste(Frame& sheet, const Frame& tile, int x0, int y0) {
  for (int y = 0; y < tile.height; ++y) {
    for (int x = 0; x < tile.width; ++x) {
      if (sheet.contains(x0 + x, y0 + y)) sheet.at(x0 + x, y0 + y) = tile.at(x, y);
    }
  }
}

}  // namespace panelhost

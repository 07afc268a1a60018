// Clicks. The host reads the mouse list the gauge installed and
// registered: a parent record opens a group of child regions and an
// end-of-parent closes it. A click goes to the first child of a group whose
// box holds the point, and only if the child's mouse flags take the click.
// Such a region either has its routine called with the point and the click's
// flags, or names a key event, which the host then sends itself, exactly as
// if the module had called trigger_key_event with value 0.
#include <string>

#include "drawn_size.h"
#include "panel_host.h"

namespace panelhost {
namespace {

// The flags a click carries to a region. A single left click is the only
// click this host tells regions about; other buttons carry no flag, so no
// region takes them.
uint32_t click_flags(PanelHost::MouseButton button) {
  return button == PanelHost::MouseButton::LEFT ? uint32_t(MOUSE_LEFTSINGLE) : 0u;
}

bool inside(const MOUSERECT& r, PIXPOINT p) {
  return p.x >= r.x && p.y >= r.y && p.x - r.x < r.width && p.y - r.y < r.height;
}

// A parent with an empty box spans the whole gauge.
bool inside_parent(const MOUSERECT& parent, PIXPOINT p) {
  return parent.width <= 0 || parent.height <= 0 || inside(parent, p);
}

}  // namespace

PanelHost::ClickResult PanelHost::click(PIXPOINT point, MouseButton button, DrawnSize drawn_at) {
  if (drawn_at.scale < 1 || drawn_at.width < 0 || drawn_at.height < 0 ||
      (drawn_at.width == 0) != (drawn_at.height == 0))
    throw HostError("a click's drawn size must be a scale of 1 or more, or a size in pixels");
  ClickResult result;
  // The background pixel the drawn pixel under the point shows; a point off
  // the gauge's top or left lies in no pixel of it.
  const Frame& drawn = canvas();
  std::optional<PIXPOINT> at = Drawing(drawn.width, drawn.height, drawn_at).background_point(point);
  if (!at) return result;
  result.point = *at;
  const PIXPOINT p = result.point;

  // The pointer is over the gauge only within the size the list was
  // installed with, as mouse_list_install read it, however far a region's
  // box reaches.
  const MOUSERECT* rects = panel_.mouse_rects();
  const PIXPOINT* size = panel_.mouse_size_at_install();
  if (!panel_.mouse_registered() || !rects) return result;
  if (size && (p.x >= size->x || p.y >= size->y)) return result;

  const MouseList list = mouse_list();
  const MOUSERECT* parent = nullptr;
  for (size_t n = 0; n < list.records.size(); ++n) {
    const MOUSERECT* r = list.records[n];
    switch (r->rect_type) {
      case MOUSE_RECT_PARENT:
        parent = r;
        break;
      case MOUSE_RECT_END_PARENT:
        parent = nullptr;
        break;
      case MOUSE_RECT_CHILD:
        if (!parent || !inside_parent(*parent, p) || !inside(*r, p)) break;
        result.region = int(n);
        if (!(r->mouse_flags & click_flags(button))) return result;
        if (r->mouse_function) {
          result.action = ClickResult::ROUTINE;
          call_mouse_routine(r->mouse_function, p, click_flags(button));
        } else if (r->event_id) {
          result.action = ClickResult::EVENT;
          result.event_id = r->event_id;
          send_event(r->event_id, 0);
        }
        return result;
      default:
        throw HostError("the mouse list has a record of unknown type " +
                        std::to_string(r->rect_type));
    }
  }
  if (list.runs_outside) throw HostError("the mouse list runs outside the module");
  if (list.ended) return result;
  throw HostError("the mouse list has no end-of-list record in its first " +
                  std::to_string(MouseList::MAX_RECORDS) + " records");
}

}  // namespace panelhost

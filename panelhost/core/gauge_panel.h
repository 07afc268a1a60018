// The panel's side of a gauge: the images the host builds for the element
// chain, the canvas element_list_plot draws on, and the mouse list the
// gauge hands over. The drawing rules are render.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/panel.h"
#include "support/frame.h"

namespace panelhost {

class ModuleImage;
class ModuleCalls;

// An image the host built from one bitmap resource.
struct HostImage {
  uint32_t resource_id = 0;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, top row first
  IMAGE image{};              // what the module sees; dim is the pixel size

  uint32_t pixel(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Decodes an 8-bit uncompressed DIB (a bitmap resource) into an image.
HostImage decode_bitmap(const std::vector<uint8_t>& dib, uint32_t resource_id);

// The host's own state for one element of the chain.
struct ElementState {
  ELEMENT_HEADER* element = nullptr;
  std::vector<std::unique_ptr<HostImage>> images;  // one, or one per icon
  // What the last element_list_update read, which is what plot draws: the
  // icon it chose and whether the element was hidden. Until its first
  // update an element is drawn by its flags as plot finds them.
  int current_icon = -1;         // icons: chosen at the last update; -1 none
  double icon_value = 0;         // icons: the callback's last result
  uint32_t flags_at_update = 0;  // image flags as the last update saw them
  bool updated = false;
  // Erase: where the element was last drawn and what lay under it.
  bool drawn = false;
  PIXPOINT drawn_at{};
  Frame under;

  // The image the element shows: an icon's chosen one, else its only one;
  // null when it has none.
  const HostImage* shown_image() const;
};

// The chain from `root` in drawing order: each element, then its
// next-element list, as the module's records link them. What stops the
// walk short (an element outside the module, a loop, more than MAX_ELEMENTS
// elements) is `problem`, the first met; the walk goes on past it.
struct ChainWalk {
  static constexpr size_t MAX_ELEMENTS = 256;
  std::vector<ELEMENT_HEADER*> elements;
  std::string problem;
};
ChainWalk walk_chain(ELEMENT_HEADER* root, const ModuleImage& image);

// A list of records as the module lays it out, ended by a record of its
// own: the records before the end, at most MAX_RECORDS of them, each read
// only once it is known to lie wholly inside the module. `ended` when the
// end was found; `runs_outside` when the list ran off the module (or starts
// outside it) before it.
template <typename Record, size_t MAX>
struct RecordList {
  static constexpr size_t MAX_RECORDS = MAX;
  std::vector<const Record*> records;
  bool ended = false;
  bool runs_outside = false;
};

// A mouse list, ended by its end-of-list record.
using MouseList = RecordList<MOUSERECT, 256>;
MouseList read_mouse_list(const MOUSERECT* rects, const ModuleImage& image);
// An element's failure list, ended by a zero key.
using FailureList = RecordList<FAILURE_RECORD, 64>;
FailureList read_failure_list(const FAILURE_RECORD* list, const ModuleImage& image);
// An element's next-element list, ended by a null.
using NextList = RecordList<ELEMENT_HEADER*, 64>;
NextList read_next_list(ELEMENT_HEADER* const* list, const ModuleImage& image);

// Whether an active failure of the element's list keeps it from being
// drawn: one whose action is not to draw.
bool failed_out(const ELEMENT_HEADER* e, const ModuleImage& image,
                const std::set<uint32_t>& failures);

class Panel {
 public:
  // element_list_install: builds every element's images from the module's
  // bitmaps. Throws HostError when one cannot be built.
  void install(ELEMENT_HEADER* root, const ModuleImage& image);
  // element_list_update: icons look up their variable and ask their value
  // callback, through `calls`, which icon to show.
  void update(ModuleCalls& calls, const std::function<double(uint32_t id)>& var);
  // element_list_plot: draws the chain on the canvas.
  void plot(ELEMENT_HEADER* root, const ModuleImage& image, const std::set<uint32_t>& failures,
            bool night);
  // Forgets everything (the module is unloaded).
  void clear();

  const std::vector<ElementState>& elements() const { return elements_; }
  const ElementState* element_state(const ELEMENT_HEADER* e) const;
  const Frame& canvas() const { return canvas_; }

  // The mouse list: handed over by mouse_list_install, live from
  // mouse_list_register to mouse_list_unregister. The size it is handed is
  // read then, from the module or from an image the host built; a size
  // found nowhere readable is none. The boxes are read at each click.
  void mouse_install(MOUSERECT* rects, PIXPOINT* size, const ModuleImage& image);
  void mouse_register(const MOUSERECT* rects) { mouse_registered_ = rects == mouse_rects_; }
  void mouse_unregister(const MOUSERECT* rects) {
    if (rects == mouse_rects_) mouse_registered_ = false;
  }
  MOUSERECT* mouse_rects() const { return mouse_rects_; }
  const PIXPOINT* mouse_size() const { return mouse_size_; }
  // The size as mouse_list_install read it; null when it had none.
  const PIXPOINT* mouse_size_at_install() const {
    return mouse_size_read_ ? &mouse_size_at_install_ : nullptr;
  }
  bool mouse_registered() const { return mouse_registered_; }

 private:
  void draw_element(ElementState& state, const ModuleImage& image,
                    const std::set<uint32_t>& failures, bool night);
  std::unique_ptr<HostImage> build_image(const ModuleImage& image, uint32_t resource_id);

  // Bitmaps decoded since the module was loaded, by resource id, with the
  // bytes each was decoded from.
  struct Decoded {
    std::vector<uint8_t> dib;
    HostImage image;
  };
  std::map<uint32_t, Decoded> decoded_;

  std::vector<ElementState> elements_;
  Frame canvas_;
  MOUSERECT* mouse_rects_ = nullptr;
  PIXPOINT* mouse_size_ = nullptr;
  PIXPOINT mouse_size_at_install_{};
  bool mouse_size_read_ = false;
  bool mouse_registered_ = false;
};

}  // namespace panelhost

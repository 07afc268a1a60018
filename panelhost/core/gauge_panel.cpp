#include "gauge_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "calls.h"
#include "module_call.h"
#include "module_image.h"
#include "render.h"
#include "support/dib.h"
#include "support/host_error.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

// 0x??RRGGBB -> R, G, B, 255 in memory, for `count` words; with
// `transparent`, a word of 0 leaves what `out` holds. Built for SSE2 (every
// processor the host's systems run on has it), so the loops go four words
// at a time.
__attribute__((target("sse2"))) void bright_words(const uint32_t* in, void* out, int count,
                                                  bool transparent) {
  auto* bytes = static_cast<unsigned char*>(out);
  auto word = [](uint32_t rgb) {
    return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16 | 0xFF000000u;
  };
  for (int x = 0; x < count; ++x) {
    uint32_t was;
    memcpy(&was, bytes + 4 * x, 4);
    const uint32_t now = transparent && !in[x] ? was : word(in[x]);
    memcpy(bytes + 4 * x, &now, 4);
  }
}

}  // namespace

HostImage decode_bitmap(const std::vector<uint8_t>& dib, uint32_t resource_id) {
  std::string what = "bitmap " + hex(resource_id);
  std::optional<DibHeader> h = read_dib_header(dib);
  if (!h || !h->is_info_header()) throw HostError(what + " has no BITMAPINFOHEADER");
  if (h->bits != 8 || h->compression != 0)
    throw HostError(what + " is not an uncompressed 8-bit bitmap");
  if (!h->is_plain_8bit()) throw HostError(what + " has an unusable size");
  const int32_t width = h->width;
  const uint32_t colours = h->palette_entries();
  const size_t rows = h->rows();
  if (dib.size() < h->bytes()) throw HostError(what + " is truncated");

  HostImage img;
  img.resource_id = resource_id;
  img.width = width;
  img.height = int(rows);
  img.rgb.resize(size_t(width) * rows);
  // The palette read once; an index beyond it is caught by row.
  std::array<uint32_t, 256> palette{};
  for (uint32_t i = 0; i < colours && i < 256; ++i) {
    const size_t entry = DIB_HEADER_BYTES + 4 * size_t(i);
    palette[i] = uint32_t(dib[entry + 2]) << 16 | uint32_t(dib[entry + 1]) << 8 | dib[entry];
  }
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* from = &dib[h->row_at(y)];
    uint32_t* to = &img.rgb[y * size_t(width)];
    uint8_t highest = 0;
    for (size_t x = 0; x < size_t(width); ++x) {
      highest = std::max(highest, from[x]);
      to[x] = palette[from[x]];
    }
    if (highest >= colours) throw HostError(what + " uses a colour outside its palette");
  }
  img.image.flags = 0;
  img.image.dim = {width, int32_t(rows)};
  img.image.pixels = img.rgb.data();
  img.image.stride = uint32_t(width) * 4;
  return img;
}

// Each install builds the images anew, for the module may write to them;
// a bitmap decoded before from the same bytes is copied rather than decoded
// again.
std::unique_ptr<HostImage> Panel::build_image(const ModuleImage& image, uint32_t resource_id) {
  std::vector<uint8_t> dib = image.bitmap_resource(resource_id);
  auto known = decoded_.find(resource_id);
  if (known == decoded_.end() || known->second.dib != dib) {
    HostImage decoded = decode_bitmap(dib, resource_id);
    known =
        decoded_.insert_or_assign(resource_id, Decoded{std::move(dib), std::move(decoded)}).first;
  }
  auto built = std::make_unique<HostImage>(known->second.image);
  built->image.pixels = built->rgb.data();
  return built;
}

const HostImage* ElementState::shown_image() const {
  if (element->element_type != ELEMENT_TYPE_ICON) return images.empty() ? nullptr : images[0].get();
  if (current_icon < 0 || size_t(current_icon) >= images.size()) return nullptr;
  return images[size_t(current_icon)].get();
}

ChainWalk walk_chain(ELEMENT_HEADER* root, const ModuleImage& image) {
  ChainWalk walk;
  std::set<ELEMENT_HEADER*> seen;
  auto problem = [&](const std::string& what) {
    if (walk.problem.empty()) walk.problem = what;
  };
  std::function<void(ELEMENT_HEADER*)> visit = [&](ELEMENT_HEADER* e) {
    if (!image.contains(e, sizeof *e)) return problem("an element lies outside the module");
    if (!seen.insert(e).second) return problem("the element chain loops");
    if (walk.elements.size() >= ChainWalk::MAX_ELEMENTS)
      return problem("the element chain has more than " + std::to_string(ChainWalk::MAX_ELEMENTS) +
                     " elements");
    walk.elements.push_back(e);
    for (ELEMENT_HEADER* const* next : read_next_list(e->next_element, image).records) visit(*next);
  };
  visit(root);
  return walk;
}

namespace {

template <typename List, typename Record, typename IsEnd>
List read_list(const Record* first, const ModuleImage& image, IsEnd is_end) {
  List list;
  for (size_t n = 0; first && n < List::MAX_RECORDS; ++n) {
    const Record* r = first + n;
    if (!image.contains(r, sizeof *r)) {
      list.runs_outside = true;
      break;
    }
    if (is_end(*r)) {
      list.ended = true;
      break;
    }
    list.records.push_back(r);
  }
  return list;
}

}  // namespace

MouseList read_mouse_list(const MOUSERECT* rects, const ModuleImage& image) {
  return read_list<MouseList>(rects, image,
                              [](const MOUSERECT& r) { return r.rect_type == MOUSE_RECT_EOL; });
}

NextList read_next_list(ELEMENT_HEADER* const* list, const ModuleImage& image) {
  return read_list<NextList>(list, image, [](ELEMENT_HEADER* const& e) { return !e; });
}

FailureList read_failure_list(const FAILURE_RECORD* list, const ModuleImage& image) {
  return read_list<FailureList>(list, image, [](const FAILURE_RECORD& f) { return !f.key; });
}

bool failed_out(const ELEMENT_HEADER* e, const ModuleImage& image,
                const std::set<uint32_t>& failures) {
  for (const FAILURE_RECORD* f : read_failure_list(e->failure, image).records) {
    if (f->action == FAIL_ACTION_NO_DRAW && failures.count(f->key)) return true;
  }
  return false;
}

const ElementState* Panel::element_state(const ELEMENT_HEADER* e) const {
  for (const ElementState& s : elements_) {
    if (s.element == e) return &s;
  }
  return nullptr;
}

void Panel::clear() {
  elements_.clear();
  decoded_.clear();
  mouse_rects_ = nullptr;
  mouse_size_ = nullptr;
  mouse_size_read_ = false;
  mouse_registered_ = false;
}

void Panel::mouse_install(MOUSERECT* rects, PIXPOINT* size, const ModuleImage& image) {
  mouse_rects_ = rects;
  mouse_size_ = size;
  bool readable = size && image.contains(size, sizeof *size);
  for (const ElementState& s : elements_) {
    for (const auto& built : s.images) readable |= size == &built->image.dim;
  }
  mouse_size_read_ = readable;
  if (readable) mouse_size_at_install_ = *size;
}

// The install value is the module handle the images come from; a host
// passes its own handle of the module, and this host loads from the module
// it loaded.
void Panel::install(ELEMENT_HEADER* root, const ModuleImage& image) {
  elements_.clear();
  canvas_ = Frame();
  ChainWalk chain = walk_chain(root, image);
  if (!chain.problem.empty()) throw HostError(chain.problem);
  std::vector<uint32_t> bitmap_ids = image.pe().resource_ids(2);
  for (ELEMENT_HEADER* e : chain.elements) {
    ElementState state;
    state.element = e;
    switch (e->element_type) {
      case ELEMENT_TYPE_STATIC_IMAGE: {
        state.images.push_back(build_image(image, e->resource_id));
        reinterpret_cast<ELEMENT_STATIC_IMAGE*>(e)->image_data.final = &state.images[0]->image;
        break;
      }
      case ELEMENT_TYPE_ICON: {
        // Icon i is the i-th bitmap in ascending id order from the base id.
        auto* icon = reinterpret_cast<ELEMENT_ICON*>(e);
        if (!image.contains(icon, sizeof *icon))
          throw HostError("an icon element lies outside the module");
        size_t base = 0;
        while (base < bitmap_ids.size() && bitmap_ids[base] < e->resource_id) ++base;
        if (base == bitmap_ids.size() || bitmap_ids[base] != e->resource_id)
          throw HostError("missing bitmap resource " + hex(e->resource_id));
        if (icon->picture_count > 64) throw HostError("an icon element has more than 64 icons");
        for (uint32_t i = 0; i < icon->picture_count; ++i) {
          if (base + i >= bitmap_ids.size())
            throw HostError("missing bitmap resource for icon " + std::to_string(i) + " of " +
                            hex(e->resource_id));
          state.images.push_back(build_image(image, bitmap_ids[base + i]));
        }
        break;
      }
      default:
        throw HostError("element type " + std::to_string(e->element_type) +
                        " is not supported by this host");
    }
    elements_.push_back(std::move(state));
  }
}

void Panel::update(ModuleCalls& calls, const std::function<double(uint32_t id)>& var) {
  for (ElementState& s : elements_) {
    s.flags_at_update = s.element->image_flags;
    s.updated = true;
    if (s.element->element_type != ELEMENT_TYPE_ICON) continue;
    auto* icon = reinterpret_cast<ELEMENT_ICON*>(s.element);
    icon->source_var.var_old = icon->source_var.var_value;
    icon->source_var.var_value = var(icon->source_var.id);
    s.current_icon = -1;
    if (!icon->source_fn) continue;
    CallOutcome r = calls.call(Call::ICON_VALUE_CALLBACK, (const void*)icon->source_fn,
                               {word(&icon->source_var)}, {icon->source_var.id, true, false});
    if (!r.completed) return;
    s.icon_value = r.double_value;
    if (icon->switch_type == ICON_SWITCH_TYPE_SET_CUR_ICON && r.double_value >= 0 &&
        r.double_value < double(s.images.size())) {
      s.current_icon = int(r.double_value);
    }
  }
}

void Panel::draw_element(ElementState& s, const ModuleImage& module,
                         const std::set<uint32_t>& failures, bool night) {
  ELEMENT_HEADER* e = s.element;
  const uint32_t flags = e->image_flags;
  const uint32_t hidden = (s.updated ? s.flags_at_update : flags) & IMAGE_HIDDEN;

  if (hidden || failed_out(e, module, failures)) return;

  const HostImage* image = s.shown_image();
  if (!image) return;

  const PIXPOINT at = {e->position.x - e->ofs.x, e->position.y - e->ofs.y};
  // The part of the image that falls on the canvas, worked out once; each
  // of its rows is then copied whole.
  auto clip = [](int64_t at, int size, int canvas) {
    return std::pair<int, int>{int(std::clamp<int64_t>(-at, 0, size)),
                               int(std::clamp<int64_t>(int64_t(canvas) - at, 0, size))};
  };
  const auto [x0, x1] = clip(at.x, image->width, canvas_.width);
  const auto [y0, y1] = clip(at.y, image->height, canvas_.height);
  if (flags & IMAGE_USE_ERASE) {
    // What lies under it, kept in the same storage from draw to draw.
    if (s.under.width != image->width || s.under.height != image->height)
      s.under = Frame(image->width, image->height);
    else
      std::fill(s.under.pixels.begin(), s.under.pixels.end(), Rgba{});
    for (int y = y0; y < y1 && x0 < x1; ++y) {
      const Rgba* from = &canvas_.at(at.x + x0, at.y + y);
      std::copy(from, from + (x1 - x0), &s.under.at(x0, y));
    }
    s.drawn = true;
    s.drawn_at = at;
  }

  const bool dim = night && !(flags & IMAGE_USE_BRIGHT);
  const bool transparent = flags & IMAGE_USE_TRANSPARENCY;
  // The image is read as the module may have left it, row by row, each
  // pixel turned into the canvas's bytes by whole words.
  static_assert(sizeof(Rgba) == 4);
  static const auto night_of = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t c = 0; c < 256; ++c) t[c] = dim_for_night(uint8_t(c));
    return t;
  }();
  auto night_word = [&](uint32_t rgb) {
    const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return night_of[r] | night_of[g] << 8 | night_of[b] << 16 | 0xFF000000u;
  };
  const int n = x1 - x0;
  for (int y = y0; y < y1 && n > 0; ++y) {
    const uint32_t* from = &image->rgb[size_t(y) * size_t(image->width) + size_t(x0)];
    Rgba* to = &canvas_.at(at.x + x0, at.y + y);
    if (!dim) {
      bright_words(from, to, n, transparent);
      continue;
    }
    for (int x = 0; x < n; ++x) {
      if (transparent && !from[x]) continue;
      const uint32_t word = night_word(from[x]);
      memcpy(static_cast<void*>(to + x), &word, sizeof word);
    }
  }
}

// The canvas takes the size of the root's built image, the background.
// Each element is drawn as the last update left it (shown or hidden, and
// the icon it chose); its position, its other flags and its failure list
// are read here.
// Erasing elements are taken off first, the last drawn first, so each puts
// back what lay under it; then the chain is drawn in order.
void Panel::plot(ELEMENT_HEADER* root, const ModuleImage& image, const std::set<uint32_t>& failures,
                 bool night) {
  if (elements_.empty() || elements_[0].element != root || elements_[0].images.empty()) return;
  const HostImage& background = *elements_[0].images[0];
  if (canvas_.width != background.width || canvas_.height != background.height)
    canvas_ = Frame(background.width, background.height);
  for (auto s = elements_.rbegin(); s != elements_.rend(); ++s) {
    if (s->drawn) paste(canvas_, s->under, s->drawn_at.x, s->drawn_at.y);
    s->drawn = false;
  }
  for (ElementState& s : elements_) draw_element(s, image, failures, night);
}

}  // namespace panelhost

// A module described as info shows it: what its file, its Linkage list and
// each gauge's records say, read in a host of its own for each gauge.
#include "module_info.h"

#include "model/simulator.h"
#include "support/numbers.h"
#include "words.h"

namespace panelhost {
namespace {

// Never cuts: a text longer than the width comes back whole and pushes the rest of its line to the
// right.
std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The numbers are the Windows resource types RT_BITMAP and RT_VERSION.
const char* resource_type_name(uint32_t type) {
  switch (type) {
    case 2:
      return "bitmap";
    case 16:
      return "version";
    default:
      return "type";
  }
}

std::string describe_cursor(int32_t cursor) {
  const char* name = cursor_name(cursor);
  return name ? name : std::to_string(cursor);
}

// The hex value is printed even when the flags have a name, so a combination the table lacks can
// still be read.
std::string describe_mouse_flags(uint32_t flags) {
  if (flags == 0) return "0";
  const char* name = mouse_flags_name(flags);
  return hex(flags) + (name ? std::string(" (") + name + ")" : "");
}

// A variable or an event by its number, and its meaning where the host's
// table knows one: "0x10347 (the host toggles 0x350 between 0 and 1)".
std::string with_meaning(uint32_t id, std::string (*meaning)(uint32_t)) {
  // The table is passed in as a function, one for variables and one for events; an empty answer
  // means it knows nothing of the id, and the number then stands alone.
  std::string m = meaning(id);
  return hex(id) + (m.empty() ? "" : " (" + m + ")");
}

void print_elements(const PanelHost& host, std::ostream& out) {
  out << "elements, in drawing order:\n";
  int n = 0;
  for (const ElementState& s : host.elements()) {
    const ELEMENT_HEADER* e = s.element;
    const char* type = element_type_name(e->element_type);
    out << "  " << ++n << ". " << pad(type ? type : "unknown type", 13) << "bitmap "
        << hex(e->resource_id);
    // Starts at 1 because the element's own resource id was just printed for the first image; what
    // follows are its further images, such as the other pictures of an icon.
    for (size_t i = 1; i < s.images.size(); ++i) out << ", " << hex(s.images[i]->resource_id);
    out << "  at (" << e->position.x << ", " << e->position.y << ")";
    // An element without images gets no size, only its position.
    if (!s.images.empty()) out << "  " << s.images[0]->width << " x " << s.images[0]->height;
    out << "  flags " << hex(e->image_flags) << " (" << describe_image_flags(e->image_flags) << ")";
    if (e->element_type == ELEMENT_TYPE_ICON) {
      auto* icon = reinterpret_cast<const ELEMENT_ICON*>(e);
      out << "  var " << with_meaning(icon->source_var.id, simulator::variable_meaning) << ", "
          << icon->picture_count << " icons";
    }
    for (const FAILURE_RECORD* f : host.failure_list(e).records)
      out << "  failure " << f->key << " -> action " << f->action;
    out << "\n";
  }
}

void print_mouse(const PanelHost& host, std::ostream& out) {
  // Whether the list was registered and whether there are records are separate questions: the
  // heading answers the first, and the records are printed either way.
  out << "mouse regions" << (host.mouse_registered() ? "" : " (not registered)") << ":\n";
  const MOUSERECT* r = host.mouse_rects();
  if (!r) {
    out << "  none\n";
    return;
  }
  // Depth in steps of two spaces. It starts at 1, so the outermost regions sit under the heading.
  int indent = 1;
  // Kept beyond the loop, since list.ended is needed after it to tell whether the end marker was
  // reached.
  const MouseList list = host.mouse_list();
  for (const MOUSERECT* r : list.records) {
    std::string lead(size_t(indent) * 2, ' ');
    const char* type = mouse_rect_type_name(r->rect_type);
    switch (r->rect_type) {
      case MOUSE_RECT_PARENT:
        out << lead << type << " (" << r->x << ", " << r->y << ") " << r->width << " x "
            << r->height << "\n";
        // Raised after the parent's own line is printed, so only what follows is set deeper.
        ++indent;
        break;
      case MOUSE_RECT_END_PARENT:
        // Lowered before printing, so the end lines up with the parent it closes. An end without a
        // parent leaves the depth at 1.
        if (indent > 1) --indent;
        out << std::string(size_t(indent) * 2, ' ') << type << "\n";
        break;
      case MOUSE_RECT_CHILD:
        // Both ends are inclusive: x = 10 with width 20 prints as "x 10 to 29".
        out << lead << type << "  x " << r->x << " to " << r->x + r->width - 1 << ", y " << r->y
            << " to " << r->y + r->height - 1 << "  cursor " << describe_cursor(r->cursor)
            << "  flags " << describe_mouse_flags(r->mouse_flags);
        if (r->event_id)
          out << "  sends event " << with_meaning(r->event_id, simulator::event_meaning);
        if (r->mouse_function) out << "  routine " << hex(uint32_t(uintptr_t(r->mouse_function)));
        if (r->help_id) out << "  help " << r->help_id;
        out << "\n";
        break;
      default:
        // Printed by number, and the depth is left as it was.
        out << lead << "unknown region type " << r->rect_type << "\n";
    }
  }
  if (list.ended)
    out << std::string(size_t(indent) * 2, ' ') << mouse_rect_type_name(MOUSE_RECT_EOL) << "\n";
}

void print_resources(const PanelHost& host, std::ostream& out) {
  out << "resources:\n";
  for (const PeResource& r : host.pe().resources) {
    out << "  " << pad(resource_type_name(r.type), 8) << pad(hex(r.id), 8) << "language "
        << hex(r.lang, 4) << "  " << r.data.size() << " bytes";
    // A bitmap resource starts with its info header: width at byte 4, height at 8, bits per pixel
    // at 14. Sixteen bytes are the least that hold all three, the last being read from bytes 14
    // and 15.
    if (r.type == 2 && r.data.size() >= 16) {
      // Puts the number together byte by byte, lowest first, so the data needs no alignment: 80 02
      // 00 00 gives 0x280, which is 640.
      auto u32 = [&](size_t at) {
        return uint32_t(r.data[at]) | uint32_t(r.data[at + 1]) << 8 |
               uint32_t(r.data[at + 2]) << 16 | uint32_t(r.data[at + 3]) << 24;
      };
      // Read as signed, because a bitmap stored top row first has a negative height.
      out << "  " << int32_t(u32(4)) << " x " << int32_t(u32(8)) << ", "
          << (r.data[14] | r.data[15] << 8) << " bits";
    }
    out << "\n";
  }
}

}  // namespace

std::string describe_image_flags(uint32_t flags) {
  // Receives the bits that have no name; they are shown as one hex number after the names, so no
  // set bit is lost from the text.
  uint32_t others = 0;
  std::string s;
  for (const char* name : image_flag_names(flags, &others))
    s += (s.empty() ? "" : ", ") + std::string(name);
  if (others) {
    if (!s.empty()) s += ", ";
    s += "other " + hex(others);
  }
  return s.empty() ? "none" : s;
}

// Needs a loaded host but no gauge call made: describe_module prints this straight after load,
// once for the whole module.
void print_module(const PanelHost& host, std::ostream& out) {
  const GAUGESLINKAGE* l = host.linkage();
  out << "module " << host.path() << "\n";
  out << "  module id " << hex(l->module_id) << ", " << host.pe().file_size << " bytes\n";
  out << "gauges in Linkage's list: " << host.gauges().size() << "\n";
  for (size_t i = 0; i < host.gauges().size(); ++i)
    out << "  " << i + 1 << ". \"" << host.gauges()[i].name << "\"\n";
}

void print_gauge(const PanelHost& host, std::ostream& out) {
  const GAUGEHDR* g = host.gauge();
  // The name is a pointer in the module's own data, so it is read through the host, which may give
  // no text; the line then says "(none)".
  std::optional<std::string> name = host.text_at(g->gauge_name);
  out << "gauge " << (name ? "\"" + *name + "\"" : std::string("(none)")) << "\n";
  out << "  header version " << g->gauge_header_version << ", default size " << g->default_size_mm
      << " mm\n";
  out << "  routines:";
  // Every routine is listed by name, and one the header leaves empty is marked "(none)".
  for (const GaugeRoutine& r : GAUGE_ROUTINES)
    out << " " << r.name << (gauge_routine(*g, r.call) ? "" : " (none)");
  out << "\n";
  print_elements(host, out);
  print_mouse(host, out);
}

void describe_module(const std::string& module, const std::function<HostOptions()>& host_options,
                     std::ostream& out) {
  // Each gauge of the list in a host of its own, installed as the panel
  // system installs it; the options' gauge names one.
  HostOptions options = host_options();
  // Empty until the first host is loaded, unless the options name a gauge. Otherwise the first
  // pass runs with no gauge named, fills this from the module's list, and later passes take their
  // gauge from it by index.
  std::vector<std::string> names;
  if (!options.gauge.empty()) names.push_back(options.gauge);
  for (size_t i = 0;; ++i) {
    // Options are made anew for each host, so nothing set up for one gauge's host is carried into
    // the next.
    if (i > 0) options = host_options();
    if (!names.empty()) options.gauge = names[i];
    PanelHost host(options);
    host.load(module);
    if (names.empty()) {
      for (const GaugeEntry& g : host.gauges()) names.push_back(g.name);
    }
    if (i == 0) print_module(host, out);
    // Query and install come before printing, since the mouse list is known only once the gauge is
    // installed. Printing comes before kill and unload, because it reads records that live in the
    // loaded module.
    host.query();
    host.install();
    print_gauge(host, out);
    // Resources belong to the module and not to a gauge, so they are printed once, after the last
    // gauge.
    if (i + 1 == names.size()) print_resources(host, out);
    host.kill();
    host.unload();
    // At or past the end, not just equal: a module with an empty list leaves names empty, and the
    // loop must still stop after its first pass.
    if (i + 1 >= names.size()) break;
  }
}

}  // namespace panelhost

/*
 * Turns the raw addresses in boundary calls into names for what they point at. AddressNames::learn
 * builds a table of address spans from the host's static and installed records, learn_var adds
 * variable records met in calls, and word looks a value up in both before falling back to a
 * section offset or plain hex. TraceNames keeps one AddressNames from call to call and has it
 * learn again when the host's records look changed. trace_printer wraps a TraceNames in a callback
 * that writes one line per call.
 */
#include "trace_names.h"

#include <memory>

#include "core/panel_host.h"
#include "core/services.h"
#include "model/our_gauge.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// A call's words are 32 bits wide, so pointers are cut to the same width before the two are
// compared.
uint32_t address(const void* p) { return uint32_t(uintptr_t(p)); }

// "the lamp" in our gauge; "element 4" in another, and for an element with
// no known role.
std::string element_name(const ELEMENT_HEADER* e, size_t index, bool this_gauge) {
  const char* role = this_gauge ? gauge::element_role(e->resource_id) : nullptr;
  return role ? std::string("the ") + role : "element " + std::to_string(index + 1);
}

std::string possessive(const std::string& name) { return name + "'s"; }

}  // namespace

void AddressNames::add(const void* p, size_t size, std::string name) {
  if (!p || !size) return;
  spans_.push_back({address(p), uint32_t(size), std::move(name)});
}

// Rebuilds what comes from the host's own records. vars_ and free_vars_of_id_ are left alone, so a
// record already named by learn_var keeps its name and its number when the host is learned again.
void AddressNames::learn(const PanelHost& host) {
  spans_.clear();
  sections_.clear();
  element_var_ids_.clear();
  base_ = host.module_handle();
  image_size_ = host.pe().size_of_image;
  for (const PeSection& s : host.pe().sections) sections_.push_back({s.virtual_address, s.name});
  add(host.linkage(), sizeof(GAUGESLINKAGE), "Linkage");
  add(host.import_table(), sizeof(IMPORT_TABLE), "ImportTable");
  // A pointer read out of the module's records is checked with contains before it is followed or
  // named.
  const GAUGEHDR* g = host.gauge();
  if (g && host.contains(g, sizeof *g)) {
    add(g, sizeof *g, "the gauge header");
    if (host.contains(g->elements_list, sizeof(void*)))
      add(g->elements_list, 2 * sizeof(void*), "the gauge's element list");
    // A span of one byte: the address of the first character gets this name, an address further
    // into the text does not.
    if (g->gauge_name && host.contains(g->gauge_name)) add(g->gauge_name, 1, "the gauge's name");
  }
  std::vector<ELEMENT_HEADER*> chain = static_chain(host);
  const bool ours = hosts_this_gauge(host);
  for (size_t i = 0; i < chain.size(); ++i) {
    ELEMENT_HEADER* e = chain[i];
    std::string name = element_name(e, i, ours);
    // The type field alone is not enough: the whole ELEMENT_ICON has to lie in the module before
    // the cast below reads source_var.
    bool icon = e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON));
    if (icon) {
      auto* record = reinterpret_cast<ELEMENT_ICON*>(e);
      add(&record->source_var, sizeof record->source_var,
          possessive(name) + " record of " + hex(record->source_var.id));
      // Remembered so that learn_var neither renames this record nor calls another record of the
      // same id an element's.
      element_var_ids_[address(&record->source_var)] = record->source_var.id;
    }
    // "the lamp's element" in our gauge, "element 4" in another.
    add(e, icon ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE),
        ours && gauge::element_role(e->resource_id) ? possessive(name) + " element" : name);
    if (e->next_element && host.contains(e->next_element, sizeof(void*)))
      add(e->next_element, sizeof(void*), possessive(name) + " next-element list");
    if (e->failure && host.contains(e->failure, sizeof *e->failure))
      add(e->failure, sizeof *e->failure, possessive(name) + " failure list");
  }
  // What the host built at install: the elements' images, and the mouse list.
  for (const ElementState& s : host.elements()) {
    // An element that is not in the chain leaves index at chain.size(), so beside a chain of four
    // it is "element 5" unless it has a role.
    size_t index = 0;
    while (index < chain.size() && chain[index] != s.element) ++index;
    std::string name = element_name(s.element, index, ours);
    for (size_t k = 0; k < s.images.size(); ++k) {
      std::string image =
          possessive(name) + (s.images.size() > 1 ? " image " + std::to_string(k) : " image");
      // The size lies inside the image, so the two spans overlap; word prefers the smaller one.
      add(&s.images[k]->image.dim, sizeof(PIXPOINT), image + "'s size");
      add(&s.images[k]->image, sizeof(IMAGE), image);
    }
  }
  if (const MOUSERECT* r = host.mouse_rects()) {
    // The list's address is its first box's: a call handing the list over
    // names the list.
    add(r, sizeof *r, "the mouse list");
    MouseList list = host.mouse_list();
    // With two records in the list, i takes 1 and 2 and names boxes 2 and 3, as long as the module
    // holds them.
    for (size_t i = 1; i <= list.records.size() && host.contains(r + i, sizeof *r); ++i)
      add(r + i, sizeof *r, "mouse box " + std::to_string(i + 1));
  }
}

std::string AddressNames::var_name(const MODULE_VAR* var) const {
  auto known = vars_.find(address(var));
  return known == vars_.end() ? "" : known->second;
}

// The first argument of a variable service is taken as the record's address. Records are numbered
// per id in the order they first appear, not by address: the first of 0x350 is "the record of
// 0x350", the next "record 2 of 0x350".
void AddressNames::learn_var(const BoundaryCall& c) {
  if (!c.from_module() || !is_variable_service(c.call) || c.args.empty()) return;
  uint32_t at = c.args[0];
  // word searches vars_ before spans_, so an element's own record must stay out of vars_ to keep
  // the element's name.
  if (vars_.count(at) || element_var_ids_.count(at)) return;
  bool an_element_holds_one = false;
  for (const auto& [where, id] : element_var_ids_) an_element_holds_one |= id == c.var_id;
  int nth = ++free_vars_of_id_[c.var_id];
  std::string name = "the record of " + hex(c.var_id);
  if (an_element_holds_one) name += " no element holds";
  if (nth > 1) name = "record " + std::to_string(nth) + " of " + hex(c.var_id);
  vars_[at] = name;
}

std::string AddressNames::word(uint32_t value) const {
  if (value == 0) return "0";
  if (auto v = vars_.find(value); v != vars_.end()) return v->second;
  const Span* best = nullptr;
  // Spans nest, so the smallest one holding the value wins, and the first added wins a tie.
  // Subtracting the start, rather than adding the size to it, keeps the test from overflowing near
  // the top of the address range.
  for (const Span& s : spans_) {
    if (value >= s.start && value - s.start < s.size && (!best || s.size < best->size)) best = &s;
  }
  if (best)
    return value == best->start ? best->name
                                : best->name + " + " + std::to_string(value - best->start);
  if (base_ && value == base_) return "the module's handle";
  if (base_ && value > base_ && value - base_ < image_size_) {
    // Somewhere else in the image: by section, which two builds may still
    // lay out differently.
    uint32_t rva = value - base_;
    // Picks the section with the highest start not past the rva. With sections at 0x1000 and
    // 0x3000, 0x3010 is 0x10 into the second. Section sizes are not looked at, so a gap counts
    // towards the section before it.
    const std::pair<uint32_t, std::string>* in = nullptr;
    for (const auto& s : sections_) {
      if (s.first <= rva && (!in || s.first > in->first)) in = &s;
    }
    return in ? in->second + " + " + hex(rva - in->first) : "the module's headers + " + hex(rva);
  }
  return hex(value);
}

std::string AddressNames::arg(const BoundaryCall& c, size_t arg, uint32_t value) const {
  // The host's own point, on its stack, handed to a mouse routine.
  if (arg == 0 && c.is(Call::MOUSE_ROUTINE)) return "the click's point";
  return word(value);
}

std::string AddressNames::call(const BoundaryCall& c) const {
  std::string s(size_t(c.depth) * 2, ' ');
  s += describe(c, CallText::SIGNATURE,
                [this](const BoundaryCall& call, size_t i, uint32_t w) { return arg(call, i, w); });
  if (c.is(Call::ICON_VALUE_CALLBACK)) s += " = " + number_text(c.result);
  return s;
}

std::string TraceNames::line(const PanelHost& host, const BoundaryCall& c) {
  // The records are looked at again only on calls into the module. The handle, the element count
  // and the mouse list's address serve as cheap signs that they changed.
  if (!c.from_module() && host.loaded()) {
    const uint32_t module = host.module_handle();
    if (module != module_) names_ = AddressNames();  // its records are another module's
    if (module != module_ || host.elements().size() != elements_ || host.mouse_rects() != mouse_) {
      names_.learn(host);
      module_ = module;
      elements_ = host.elements().size();
      mouse_ = host.mouse_rects();
    }
  }
  // Has to follow learn, since learn_var consults the ids of the records that elements hold.
  names_.learn_var(c);
  return describe(c, CallText::TRACE, [this](const BoundaryCall& call, size_t i, uint32_t w) {
    return names_.arg(call, i, w);
  });
}

std::function<void(const BoundaryCall&)> trace_printer(std::ostream& out) {
  // Shared, so that copies of the returned function go on using the same names and numbering.
  auto names = std::make_shared<TraceNames>();
  return [names, &out](const BoundaryCall& c) {
    const PanelHost* host = served_host();
    out << "trace: " << (host ? names->line(*host, c) : describe(c)) << "\n" << std::flush;
  };
}

}  // namespace panelhost

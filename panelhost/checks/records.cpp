#include "records.h"

#include <cmath>
#include <cstring>

#include "check.h"
#include "contract.h"
#include "core/host.h"
#include "model/gauge.h"
#include "model/gauge_records.h"
#include "support/dib.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

namespace want = gauge_records;

uint32_t address_of(const void* p) { return uint32_t(uintptr_t(p)); }

// The fields of one record, compared in record order; only the first that
// differs is kept: "Linkage's module id is 0x14; it must be 0x13".
class Fields {
 public:
  explicit Fields(std::string record) : record_(std::move(record)) {}

  const std::string& first() const { return first_; }
  bool ok() const { return first_.empty(); }

  bool same(const std::string& field, const std::string& got, const std::string& must) {
    if (!ok()) return false;
    if (got == must) return true;
    first_ = record_ + "'s " + field + " is " + got + "; it must be " + must;
    return false;
  }
  bool word(const std::string& field, uint32_t got, uint32_t must) {
    return same(field, hex(got), hex(must));
  }
  bool number(const std::string& field, int64_t got, int64_t must) {
    return same(field, std::to_string(got), std::to_string(must));
  }
  bool point(const std::string& field, PIXPOINT got, PIXPOINT must) {
    auto text = [](PIXPOINT p) {
      return std::string("(") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    };
    return same(field, text(got), text(must));
  }
  // A pointer that must name one record: `must` is null for none.
  bool pointer(const std::string& field, const void* got, const void* must,
               const std::string& must_name = "null") {
    auto text = [](const void* p) { return p ? hex(address_of(p)) : std::string("null"); };
    if (got == must) return same(field, "", "");
    return same(field, text(got), must ? must_name + " (" + text(must) + ")" : must_name);
  }
  // A double that must be 0.0, the bits all zero.
  bool zero_double(const std::string& field, double got) {
    uint64_t bits;
    memcpy(&bits, &got, sizeof bits);
    return same(field, bits ? describe_value(got) : "0", "0");
  }
  bool zero_words(const std::string& field, const void* p, size_t bytes) {
    const auto* w = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      uint32_t v;
      memcpy(&v, w + i, 4);
      if (!word(field + " word " + std::to_string(i / 4), v, 0)) return false;
    }
    return true;
  }

 private:
  std::string record_;
  std::string first_;
};

// A routine of the module: in a section of its image that holds code.
bool is_code(const PanelHost& host, const void* p) {
  if (!p || !host.contains(p)) return false;
  uint32_t rva = address_of(p) - host.module_handle();
  for (const PeSection& s : host.pe().sections) {
    uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    if (rva >= s.virtual_address && rva - s.virtual_address < size) return s.executable();
  }
  return false;
}

bool routine(Fields& f, const PanelHost& host, const std::string& field, const void* p) {
  return f.same(field,
                !p                  ? "null"
                : !host.contains(p) ? hex(address_of(p)) + ", outside the module"
                : !is_code(host, p) ? hex(address_of(p)) + ", not in a code section"
                                    : "a routine",
                "a routine");
}

// The record must lie wholly in the module's image.
bool inside(Fields& f, const PanelHost& host, const std::string& field, const void* p,
            size_t size) {
  std::string got = !p ? "null" : host.contains(p, size) ? "inside the module" : hex(address_of(p));
  return f.same(field, got, "inside the module");
}

}  // namespace

std::string linkage_difference(const PanelHost& host) {
  const GAUGESLINKAGE* l = host.linkage();
  Fields f("Linkage");
  f.word("module id", l->module_id, want::MODULE_ID);
  routine(f, host, "load entry", (const void*)l->module_init);
  routine(f, host, "unload entry", (const void*)l->module_deinit);
  for (int i = 0; i < 3; ++i)
    f.word(std::string("further word ") + std::to_string(i + 1), l->reserved[i], 0);
  f.pointer("first gauge", l->gauge_table[0], host.gauge(), "the gauge header");
  f.pointer("gauge list's second entry", l->gauge_table[1], nullptr);
  if (!f.ok()) return f.first();
  // The host has written its service pointer into the first entry.
  const IMPORT_TABLE* t = host.import_table();
  Fields imports("ImportTable");
  if (inside(imports, host, "record", t, sizeof *t)) {
    imports.word("first entry's id", t->panels.id, want::IMPORT_ID);
    imports.word("second entry's id", t->end.id, 0);
    imports.pointer("second entry's pointer", t->end.table, nullptr);
  }
  return imports.first();
}

std::string header_difference(const PanelHost& host) {
  const GAUGEHDR* g = host.gauge();
  Fields f("the gauge header");
  if (!inside(f, host, "record", g, sizeof *g)) return f.first();
  f.number("header version", g->gauge_header_version, want::HEADER_VERSION);
  const char* name = g->gauge_name;
  std::string got_name = "null";
  if (name && host.contains(name, sizeof want::GAUGE_NAME)) {
    // Read no further than the name it must be and its terminator.
    size_t length = strnlen(name, sizeof want::GAUGE_NAME);
    got_name = std::string("\"") + std::string(name, length) + "\"";
    if (length == sizeof want::GAUGE_NAME) got_name += " and more";
  } else if (name) {
    got_name = hex(address_of(name)) + ", not a name inside the module";
  }
  f.same("gauge name", got_name, std::string("\"") + want::GAUGE_NAME + "\"");
  ELEMENT_HEADER** list = g->elements_list;
  if (inside(f, host, "element list", list, 2 * sizeof *list)) {
    inside(f, host, "element list's first entry", list[0], sizeof(ELEMENT_HEADER));
    f.pointer("element list's second entry", list[1], nullptr);
  }
  for (const GaugeRoutine& r : GAUGE_ROUTINES)
    routine(f, host, std::string(r.name) + " routine", gauge_routine(*g, r.call));
  f.word("next word", g->next_word, 0);
  f.number("default size", g->default_size_mm, want::DEFAULT_SIZE_MM);
  f.zero_words("further", g->host_words, sizeof g->host_words);
  return f.first();
}

std::string elements_difference(const PanelHost& host) {
  ELEMENT_HEADER* e = host.root();
  for (size_t i = 0; i < want::ELEMENT_COUNT; ++i) {
    const want::Element& w = want::ELEMENTS[i];
    Fields f(gauge::element_label(i, w.resource_id));
    bool icon = w.type == ELEMENT_TYPE_ICON;
    size_t size = icon ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE);
    if (!inside(f, host, "record", e, size)) return f.first();
    f.number("element type", e->element_type, w.type);
    f.word("resource id", e->resource_id, w.resource_id);
    f.point("position", e->position, w.position);
    f.point("previous position", e->previous_position, {0, 0});
    f.point("offset", e->ofs, {0, 0});
    f.pointer("gauge header", e->gauge_header, host.gauge(), "the gauge header");
    f.pointer("previous element", e->previous_element, nullptr);
    ELEMENT_HEADER* next = nullptr;
    if (i + 1 < want::ELEMENT_COUNT) {
      if (inside(f, host, "next-element list", e->next_element, 2 * sizeof(void*))) {
        next = e->next_element[0];
        f.same("next-element list's first entry", next ? "an element" : "null", "an element");
        f.pointer("next-element list's second entry", e->next_element[1], nullptr);
      }
    } else {
      f.pointer("next-element list", e->next_element, nullptr);
    }
    if (icon) {
      const FAILURE_RECORD* failures = e->failure;
      if (inside(f, host, "failure list", failures, want::FAILURE_LIST_BYTES)) {
        f.word("failure list's first key", failures[0].key, want::FAILURE_KEY);
        f.word("failure list's first action", failures[0].action, want::FAILURE_ACTION);
        uint32_t words[want::FAILURE_LIST_BYTES / 4];
        memcpy(words, failures, sizeof words);
        for (size_t w = 2; w < sizeof words / 4; ++w)
          f.word("failure list's word " + std::to_string(w), words[w], 0);
      }
    } else {
      f.pointer("failure list", e->failure, nullptr);
    }
    f.word("image flags", e->image_flags, w.image_flags);
    f.word("special-instrumentation flags", e->aux_id, 0);
    f.word("reserved word", e->reserved, 0);
    if (icon) {
      auto* ic = reinterpret_cast<const ELEMENT_ICON*>(e);
      f.word("variable record's id", ic->source_var.id, want::ICON_VAR);
      f.pointer("variable record's pointer", ic->source_var.var_ptr, nullptr);
      f.word("variable record's type", ic->source_var.var_type, 0);
      f.zero_double("variable record's value", ic->source_var.var_value);
      f.zero_double("variable record's previous value", ic->source_var.var_old);
      routine(f, host, "value callback", (const void*)ic->source_fn);
      f.number("switch type", ic->switch_type, want::ICON_SWITCH_TYPE);
      f.zero_double("scale", ic->scale);
      f.zero_double("offset", ic->offset);
      f.number("icon count", ic->picture_count, want::ICON_COUNT);
      f.zero_words("host", ic->host_words, sizeof ic->host_words);
    } else {
      auto* image = reinterpret_cast<const ELEMENT_STATIC_IMAGE*>(e);
      f.zero_words("image set", &image->image_data, sizeof image->image_data);
    }
    if (!f.ok()) return f.first();
    e = next;
  }
  return "";
}

std::string mouse_difference(const PanelHost& host) {
  const MOUSERECT* r = host.mouse_rects();
  Fields list("the mouse list");
  if (!inside(list, host, "record", r, want::RECT_COUNT * sizeof *r)) return list.first();
  for (size_t i = 0; i < want::RECT_COUNT; ++i) {
    const want::Rect& w = want::RECTS[i];
    Fields f(std::string("mouse record ") + std::to_string(i + 1));
    f.number("type", r[i].rect_type, w.type);
    f.number("box x", r[i].x, w.x);
    f.number("box y", r[i].y, w.y);
    f.number("box width", r[i].width, w.width);
    f.number("box height", r[i].height, w.height);
    f.number("cursor", r[i].cursor, w.cursor);
    f.word("help id", r[i].help_id, w.help_id);
    f.word("mouse flags", r[i].mouse_flags, w.mouse_flags);
    f.word("event id", r[i].event_id, w.event_id);
    if (w.routine) {
      routine(f, host, "routine", (const void*)r[i].mouse_function);
    } else {
      f.pointer("routine", (const void*)r[i].mouse_function, nullptr);
    }
    f.pointer("routine data", r[i].api_data, nullptr);
    if (!f.ok()) return f.first();
  }
  return "";
}

namespace {

// "0x1000, 0x1500, 0x1503, 0x2000": the gauge's bitmaps, the last after
// `last`.
std::string bitmap_ids(const char* last = ", ") {
  std::string ids;
  for (size_t i = 0; i < want::BITMAP_COUNT; ++i)
    ids += (i == 0 ? "" : i + 1 == want::BITMAP_COUNT ? last : ", ") + hex(want::BITMAPS[i].id);
  return ids;
}

}  // namespace

std::string bitmaps_difference(const PeFile& pe) {
  auto expected = [](uint32_t id) {
    for (const want::Bitmap& b : want::BITMAPS) {
      if (b.id == id) return &b;
    }
    return static_cast<const want::Bitmap*>(nullptr);
  };
  const std::string set = bitmap_ids();
  for (const PeResource& r : pe.resources) {
    if (r.type != 2) continue;
    if (r.named)
      return "the module carries a bitmap named by a string; its bitmaps are " + set +
             ", by number";
    if (!expected(r.id))
      return "the module carries bitmap " + hex(r.id) + "; its bitmaps are " + set +
             " and no other";
  }
  for (const want::Bitmap& b : want::BITMAPS) {
    const PeResource* r = nullptr;
    for (const PeResource& c : pe.resources) {
      if (c.type == 2 && !c.named && c.id == b.id) r = &c;
    }
    Fields f("bitmap " + hex(b.id));
    if (!f.same("resource", r ? "present" : "missing", "present")) return f.first();
    f.word("language", r->lang, want::BITMAP_LANGUAGE);
    f.number("size", int64_t(r->data.size()), b.size);
    if (!f.ok()) return f.first();
    const DibHeader h = read_dib_header(r->data).value_or(DibHeader{});
    f.number("header size", h.header_size, want::BITMAP_HEADER_BYTES);
    f.number("width", h.width, b.width);
    f.number("height", h.height, b.height);
    f.number("plane count", h.planes, 1);
    f.number("bits per pixel", h.bits, 8);
    f.number("compression", h.compression, 0);
    f.number("image size", h.image_size, b.stride * b.height);
    f.number("horizontal resolution", h.x_resolution, 0);
    f.number("vertical resolution", h.y_resolution, 0);
    f.number("colours used", h.colours_used, want::PALETTE_ENTRIES);
    f.number("colours important", h.colours_important, want::PALETTE_ENTRIES);
    const size_t pixels = want::BITMAP_HEADER_BYTES + 4 * want::PALETTE_ENTRIES;
    for (uint32_t i = 0; i < want::PALETTE_ENTRIES && f.ok(); ++i)
      f.number("palette entry " + std::to_string(i) + "'s fourth byte",
               r->data[want::BITMAP_HEADER_BYTES + 4 * i + 3], 0);
    for (uint32_t row = 0; row < b.height && f.ok(); ++row) {
      for (uint32_t x = b.width; x < b.stride && f.ok(); ++x)
        f.number("row " + std::to_string(row) + "'s padding byte " + std::to_string(x - b.width),
                 r->data[pixels + row * b.stride + x], 0);
    }
    if (!f.ok()) return f.first();
  }
  return "";
}

namespace {

// The records of a fresh load of the module, the mouse list's once install
// has handed it over.
CheckOutcome on_load(const std::string& module, const CheckOptions& options,
                     std::string (*difference)(const PanelHost&), bool install = false) {
  StagedModule s(module, options, install ? StagedModule::INSTALLED : StagedModule::LOADED);
  std::string d = difference(s.host);
  return {d.empty(), d};
}

}  // namespace

namespace {

CheckOutcome check_records_linkage(const std::string& module, const CheckOptions& options) {
  return on_load(module, options, linkage_difference);
}

CheckOutcome check_records_header(const std::string& module, const CheckOptions& options) {
  return on_load(module, options, header_difference);
}

CheckOutcome check_records_elements(const std::string& module, const CheckOptions& options) {
  return on_load(module, options, elements_difference);
}

CheckOutcome check_records_mouse(const std::string& module, const CheckOptions& options) {
  return on_load(module, options, mouse_difference, true);
}

CheckOutcome check_records_bitmaps(const std::string& module, const CheckOptions&) {
  std::string d = bitmaps_difference(read_pe_file(module));
  return {d.empty(), d};
}

}  // namespace

const std::vector<ValidateCheck>& records_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"records.linkage",
       "Linkage holds module id " + hex(want::MODULE_ID) +
           ", both entries, three zero words and one gauge; ImportTable one entry, " +
           hex(want::IMPORT_ID) + ", then zeros",
       check_records_linkage},
      {"records.header",
       "the gauge header holds version " + std::to_string(want::HEADER_VERSION) +
           ", its name, the element list, the seven routines, next word 0, default size " +
           std::to_string(want::DEFAULT_SIZE_MM) + " and zeros",
       check_records_header},
      {"records.elements",
       "the chain of three elements, each with its type, bitmap, position, flags and links; the "
       "icon's record, callback, switch and failure list",
       check_records_elements},
      {"records.mouse",
       "the mouse list is exactly its five records: boxes, cursors, help ids, flags, events, "
       "routines",
       check_records_mouse},
      {"records.bitmaps",
       "bitmaps " + bitmap_ids(" and ") +
           " and no other, each an 8-bit DIB of its size, stride and full palette",
       check_records_bitmaps},
  };
  return checks;
}

}  // namespace panelhost

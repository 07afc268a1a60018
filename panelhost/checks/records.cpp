/*
 * Compares the records of a loaded module, and the bitmaps in its file, with what they must hold,
 * and words the first difference as a sentence; an empty string means there is none. Two sets of
 * checks share the helpers: the *_difference functions demand the exact values of gauge_records,
 * the *_rules functions what any gauge must satisfy. Small adapters load the module or read its
 * file, call one of these functions and turn its string into a CheckOutcome. Elements, headers and
 * exact mouse records are tested to lie inside the module before their fields are read.
 */
#include "records.h"

#include <cmath>
#include <cstring>

#include "check.h"
#include "contract.h"
#include "core/panel_host.h"
#include "core/gauge_panel.h"
#include "model/our_gauge.h"
#include "model/gauge_records.h"
#include "support/dib.h"
#include "support/numbers.h"
#include "support/pe_file.h"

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

  // Every comparison in this class ends here. Once a difference is kept, later calls return false
  // without comparing, so callers can run through a record without testing each result, and the
  // order of their calls decides which difference is reported. The arguments are still evaluated,
  // though, so a call that reads through a pointer needs a guard of its own.
  bool same(const std::string& field, const std::string& got, const std::string& must) {
    if (!ok()) return false;
    if (got == must) return true;
    first_ = record_ + "'s " + field + " is " + got + "; it must be " + must;
    return false;
  }
  // Ids, flags and reserved words are worded in hex, while number() words counts, sizes and
  // positions in decimal; the two differ in nothing else.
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
    // Equal pointers still go through same(), so that a difference found earlier makes the result
    // false here too.
    if (got == must) return same(field, "", "");
    // The two texts cannot coincide for unequal pointers: a null gives "null" against a name with
    // its address, and a stray pointer gives its address against "null" or against that name.
    return same(field, text(got), must ? must_name + " (" + text(must) + ")" : must_name);
  }
  // A double that must be 0.0, the bits all zero.
  bool zero_double(const std::string& field, double got) {
    // The bits are looked at, not the value, because -0.0 compares equal to 0.0 although its sign
    // bit is set.
    uint64_t bits;
    memcpy(&bits, &got, sizeof bits);
    return same(field, bits ? describe_value(got) : "0", "0");
  }
  bool zero_words(const std::string& field, const void* p, size_t bytes) {
    const auto* w = static_cast<const uint8_t*>(p);
    // Goes by whole 32-bit words, so the size should be a multiple of four: of 10 bytes, words 0
    // and 1 are compared and the last two bytes are not. The word's index goes into the message.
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
  // An address inside the image but in no section, such as one in the PE headers, counts as no
  // code.
  if (!p || !host.contains(p)) return false;
  uint32_t rva = address_of(p) - host.module_handle();
  for (const PeSection& s : host.pe().sections) {
    uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    // Testing the lower bound first keeps the unsigned subtraction from wrapping, and subtracting
    // rather than adding the size to the start avoids an overflow near the top of the range.
    if (rva >= s.virtual_address && rva - s.virtual_address < size) return s.executable();
  }
  return false;
}

// Tells three failures apart, from the plainest on: null, outside the image, inside it but not in
// code. A good pointer becomes the very text that is demanded, so which routine it is plays no
// part.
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
  // The result is also false when the record already holds a difference. Callers rely on that: a
  // true result means that p may be read for size bytes, so it serves as the guard for the lines
  // that follow.
  std::string got = !p ? "null" : host.contains(p, size) ? "inside the module" : hex(address_of(p));
  return f.same(field, got, "inside the module");
}

// Linkage's words before its gauge list, the same for every module.
void linkage_entries(Fields& f, const PanelHost& host, const GAUGESLINKAGE* l) {
  // Reads l at once, with no test of its own, so the caller must pass a Linkage that can be read.
  f.word("module id", l->module_id, want::MODULE_ID);
  routine(f, host, "load entry", (const void*)l->module_init);
  routine(f, host, "unload entry", (const void*)l->module_deinit);
  for (int i = 0; i < 3; ++i)
    f.word(std::string("further word ") + std::to_string(i + 1), l->reserved[i], 0);
}

// ImportTable, once the host has written its service pointer into the
// first entry.
std::string import_table_difference(const PanelHost& host) {
  const IMPORT_TABLE* t = host.import_table();
  Fields imports("ImportTable");
  // The first entry's pointer is left out of the comparison, since by now it holds what the host
  // wrote. The second entry must be zero in both fields, which ends the table.
  if (inside(imports, host, "record", t, sizeof *t)) {
    imports.word("first entry's id", t->panels.id, want::IMPORT_ID);
    imports.word("second entry's id", t->end.id, 0);
    imports.pointer("second entry's pointer", t->end.table, nullptr);
  }
  return imports.first();
}

}  // namespace

std::string linkage_difference(const PanelHost& host) {
  const GAUGESLINKAGE* l = host.linkage();
  Fields f("Linkage");
  linkage_entries(f, host, l);
  f.pointer("first gauge", l->gauge_table[0], host.gauge(), "the gauge header");
  f.pointer("gauge list's second entry", l->gauge_table[1], nullptr);
  // A difference in Linkage is returned before ImportTable is looked at, so one run names one
  // fault at most.
  if (!f.ok()) return f.first();
  return import_table_difference(host);
}

std::string header_difference(const PanelHost& host) {
  const GAUGEHDR* g = host.gauge();
  Fields f("the gauge header");
  if (!inside(f, host, "record", g, sizeof *g)) return f.first();
  f.number("header version", g->gauge_header_version, want::HEADER_VERSION);
  const char* name = g->gauge_name;
  std::string got_name = "null";
  // The room for the whole name and its terminator must lie in the image before a byte of it is
  // read, because the module supplies the pointer.
  if (name && host.contains(name, sizeof want::GAUGE_NAME)) {
    // Read no further than the name it must be and its terminator.
    size_t length = strnlen(name, sizeof want::GAUGE_NAME);
    got_name = std::string("\"") + std::string(name, length) + "\"";
    // Without a NUL in that room the name is longer than the one demanded. For a name of four
    // letters the room is five bytes, so "Testing" is reported as "Testi" and more.
    if (length == sizeof want::GAUGE_NAME) got_name += " and more";
  } else if (name) {
    got_name = hex(address_of(name)) + ", not a name inside the module";
  }
  f.same("gauge name", got_name, std::string("\"") + want::GAUGE_NAME + "\"");
  ELEMENT_HEADER** list = g->elements_list;
  // Both entries are read below, so both must lie in the module; if they do not, or a field above
  // already differed, neither is touched.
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

// Walks the chain from the host's root in step with want::ELEMENTS, following the first entry of
// each next-element list. The count of wanted elements bounds the walk, so a chain that loops
// cannot hold it up, and it returns at the first element that differs. That return also ensures
// that the next element is not null when the loop goes round again.
std::string elements_difference(const PanelHost& host) {
  ELEMENT_HEADER* e = host.root();
  for (size_t i = 0; i < want::ELEMENT_COUNT; ++i) {
    const want::Element& w = want::ELEMENTS[i];
    Fields f(gauge::element_label(i, w.resource_id));
    bool icon = w.type == ELEMENT_TYPE_ICON;
    // The size follows from the type that is wanted, not the one the record claims, so the casts
    // below stay within the tested bytes even when the element type turns out to differ.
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
    // Every element but the last must name exactly one successor, followed by a null; the last
    // must have no list at all, not an empty one.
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
        // The first record's key and action were compared above, so the rest of the list starts at
        // word 2 and must be zero. A list of 16 bytes would have words 2 and 3 left. This w is a
        // word index and hides the wanted element of the same name.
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
      // This field belongs to the host, which may fill it after the load, so zero can be demanded
      // only of a module that has just been loaded and had nothing built yet.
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
  // One test covers the whole table, so each r[i] below can be read without another. A null list
  // fails here as well.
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
    // The wanted record says only whether there must be a routine, not which one; any address in
    // the module's code satisfies it. Where none is wanted the pointer must be null.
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
  // The separator goes before each id except the first, and `last` replaces the comma before the
  // final one: with " and " four ids read "a, b, c and d". A single id gets no separator.
  std::string ids;
  for (size_t i = 0; i < want::BITMAP_COUNT; ++i)
    ids += (i == 0 ? "" : i + 1 == want::BITMAP_COUNT ? last : ", ") + hex(want::BITMAPS[i].id);
  return ids;
}

}  // namespace

// Goes over the bitmaps twice, since either pass alone would miss a case: first over what the
// module carries, to find a bitmap that does not belong, then over what is wanted, to find one
// that is missing or differs.
std::string bitmaps_difference(const PeFile& pe) {
  auto expected = [](uint32_t id) {
    for (const want::Bitmap& b : want::BITMAPS) {
      if (b.id == id) return &b;
    }
    return static_cast<const want::Bitmap*>(nullptr);
  };
  const std::string set = bitmap_ids();
  for (const PeResource& r : pe.resources) {
    // Resource type 2 is RT_BITMAP; icons, versions and other resources are no concern of this
    // function.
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
    // Returns at once when the bitmap is missing, because r is null then and the next lines read
    // through it.
    if (!f.same("resource", r ? "present" : "missing", "present")) return f.first();
    f.word("language", r->lang, want::BITMAP_LANGUAGE);
    f.number("size", int64_t(r->data.size()), b.size);
    // The size must be settled before going on: the loops below index the data by computed offsets
    // and count on its having the wanted number of bytes.
    if (!f.ok()) return f.first();
    // When no header can be read, a default DibHeader takes its place and goes through the same
    // comparisons.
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
    // The pixels follow the header and a palette of four bytes an entry: a header of 40 bytes and
    // 256 entries would put them at 40 + 1024 = 1064.
    const size_t pixels = want::BITMAP_HEADER_BYTES + 4 * want::PALETTE_ENTRIES;
    // A palette entry is blue, green, red and a reserved byte, and only that last one is compared;
    // the colours themselves are not judged here.
    for (uint32_t i = 0; i < want::PALETTE_ENTRIES && f.ok(); ++i)
      f.number("palette entry " + std::to_string(i) + "'s fourth byte",
               r->data[want::BITMAP_HEADER_BYTES + 4 * i + 3], 0);
    // Each row of a DIB is padded to a multiple of four bytes. At width 30 the stride is 32, so
    // bytes 30 and 31 must be zero and are reported as padding bytes 0 and 1. Rows are counted as
    // they are stored, which in a DIB of positive height is from the bottom up.
    for (uint32_t row = 0; row < b.height && f.ok(); ++row) {
      for (uint32_t x = b.width; x < b.stride && f.ok(); ++x)
        f.number("row " + std::to_string(row) + "'s padding byte " + std::to_string(x - b.width),
                 r->data[pixels + row * b.stride + x], 0);
    }
    if (!f.ok()) return f.first();
  }
  return "";
}

// The panel system's rules for the records of every gauge, read from the
// gauge's own: lists that end, records inside the module, routines in its
// code, bitmaps it holds, icons within them, regions on the gauge, and the
// host's fields zero at load.

std::string linkage_rules(const PanelHost& host) {
  const GAUGESLINKAGE* l = host.linkage();
  Fields f("Linkage");
  linkage_entries(f, host, l);
  // The gauge list: gauge headers inside the module, ended by a null.
  constexpr size_t MAX_GAUGES = 64;
  GAUGEHDR* const* list = l->gauge_table;
  size_t n = 0;
  // The length of the list is not known beforehand, so each slot is tested to lie in the image
  // before it is read. A header outside the module ends the loop through f.ok().
  for (; f.ok(); ++n) {
    if (!host.contains(list + n, sizeof *list)) {
      f.same("gauge list", "running out of the module after " + std::to_string(n) + " entries",
             "a list ended by a null");
      break;
    }
    if (!list[n]) break;
    // The test for null comes before this one, so 64 gauges followed by a null pass, and a 65th
    // gauge is refused.
    if (n == MAX_GAUGES) {
      f.same("gauge list", "more than " + std::to_string(MAX_GAUGES) + " entries without a null",
             "a list ended by a null");
      break;
    }
    inside(f, host, "gauge " + std::to_string(n + 1) + "'s header", list[n], sizeof(GAUGEHDR));
  }
  // With no difference so far, n is the number of gauges before the null, and zero means that the
  // null stood in the first slot.
  if (f.ok() && n == 0) f.same("gauge list", "empty", "at least one gauge");
  if (!f.ok()) return f.first();
  return import_table_difference(host);
}

std::string header_rules(const PanelHost& host, const GAUGEHDR* g) {
  Fields f("the gauge header");
  if (!inside(f, host, "record", g, sizeof *g)) return f.first();
  f.number("header version", g->gauge_header_version, want::HEADER_VERSION);
  // A name: text inside the module, ended by a NUL.
  constexpr size_t MAX_NAME = 256;
  const char* name = g->gauge_name;
  std::string got = "a name";
  if (!name || !host.contains(name)) {
    got = name ? hex(address_of(name)) + ", not inside the module" : "null";
  } else {
    // Goes byte by byte, testing each address before reading it, and stops at a NUL, at the end of
    // the image or after 256 bytes. The longest name accepted is therefore 255 characters and its
    // NUL.
    size_t length = 0;
    while (length < MAX_NAME && host.contains(name + length) && name[length]) ++length;
    if (length == 0)
      got = "\"\", empty";
    else if (length == MAX_NAME || !host.contains(name + length))
      got = "text that does not end within " + std::to_string(MAX_NAME) + " bytes";
  }
  f.same("gauge name", got, "a name");
  ELEMENT_HEADER** list = g->elements_list;
  // Unlike header_difference, this asks for the first entry alone and says nothing of what follows
  // it in the list.
  if (inside(f, host, "element list", list, sizeof *list))
    inside(f, host, "element list's first entry", list[0], sizeof(ELEMENT_HEADER));
  for (const GaugeRoutine& r : GAUGE_ROUTINES)
    routine(f, host, std::string(r.name) + " routine", gauge_routine(*g, r.call));
  f.word("next word", g->next_word, 0);
  f.same("default size", g->default_size_mm ? "a size" : "0", "a size");
  f.zero_words("further", g->host_words, sizeof g->host_words);
  return f.first();
}

// Visits the elements that can be reached from the gauge's first one, depth first, with `pending`
// as the stack and `seen` as the record of those visited. It stops at the first difference.
// Elements are numbered from 1 in the order of the visit. The gauge's element list is read
// straight away, so g and that list must be readable.
std::string elements_rules(const PanelHost& host, const GAUGEHDR* g) {
  // The order of this list matters, not just what is in it: an icon's pictures are counted from
  // the place of its own bitmap to the end.
  const std::vector<uint32_t> bitmaps = host.pe().resource_ids(2);
  auto bitmap_at = [&](uint32_t id) -> size_t {
    for (size_t i = 0; i < bitmaps.size(); ++i)
      if (bitmaps[i] == id) return i;
    // The size of the list stands for an id that was not found, as no valid index can equal it.
    return bitmaps.size();
  };
  constexpr size_t MAX_ELEMENTS = ChainWalk::MAX_ELEMENTS;
  std::vector<const ELEMENT_HEADER*> seen;
  std::vector<const ELEMENT_HEADER*> pending = {g->elements_list[0]};
  std::string first;
  while (!pending.empty() && first.empty()) {
    const ELEMENT_HEADER* e = pending.back();
    pending.pop_back();
    const size_t n = seen.size();
    Fields f("element " + std::to_string(n + 1));
    // An element may be reached only once, whether the second arrival comes from a loop or from
    // two lists that share it. Looking for this before the limit lets a loop be reported with the
    // element it returns to.
    for (size_t k = 0; k < seen.size(); ++k) {
      if (seen[k] == e)
        return "the element chain does not end: it comes back to element " + std::to_string(k + 1);
    }
    if (n == MAX_ELEMENTS)
      return "the element chain does not end within " + std::to_string(MAX_ELEMENTS) + " elements";
    // Only the header is tested at first, because the type that decides the full size of the
    // record is read from it.
    if (!inside(f, host, "record", e, sizeof *e)) return f.first();
    const bool icon = e->element_type == ELEMENT_TYPE_ICON;
    f.same("element type",
           icon || e->element_type == ELEMENT_TYPE_STATIC_IMAGE ? "static image or icon"
                                                                : std::to_string(e->element_type),
           "static image or icon");
    // A wrong element type noted above makes this false too, so the function returns with that
    // message and the casts below see only the two known types.
    if (!inside(f, host, "record", e, icon ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE)))
      return f.first();
    seen.push_back(e);
    f.pointer("gauge header", e->gauge_header, g, "the gauge's header");
    const size_t at = bitmap_at(e->resource_id);
    f.same("bitmap",
           at < bitmaps.size() ? "held" : hex(e->resource_id) + ", which the module does not hold",
           "held");
    f.point("previous position", e->previous_position, {0, 0});
    f.pointer("previous element", e->previous_element, nullptr);
    // Its next-element list ends with a null.
    if (e->next_element && f.ok()) {
      const NextList next = host.next_list(e);
      if (!next.ended)
        f.same("next-element list", "a list that does not end", "a list ended by a null");
      // Pushed in reverse, so that the first element of the list is popped first and the numbering
      // follows the order of the list. Each record is a pointer to a slot, hence the double
      // dereference.
      for (auto j = next.records.rbegin(); j != next.records.rend() && f.ok(); ++j)
        pending.push_back(**j);
    }
    // Its failure list ends with a zero key.
    if (e->failure && f.ok() && !host.failure_list(e).ended)
      f.same("failure list", "a list that does not end", "a list ended by a zero key");
    if (icon) {
      auto* ic = reinterpret_cast<const ELEMENT_ICON*>(e);
      // A value callback is optional here: null passes, but one that is set must lie in the
      // module's code.
      if (ic->source_fn) routine(f, host, "value callback", (const void*)ic->source_fn);
      f.pointer("variable record's pointer", ic->source_var.var_ptr, nullptr);
      f.word("variable record's type", ic->source_var.var_type, 0);
      f.zero_double("variable record's value", ic->source_var.var_value);
      f.zero_double("variable record's previous value", ic->source_var.var_old);
      // With six bitmaps and the icon's own at index 4, a count of 2 reaches 6 and passes, while 3
      // reaches 7 and fails with the message that the module holds 2. A count of 0 fails as well.
      // f.ok() leaves out icons whose bitmap was not found.
      if (f.ok() && (ic->picture_count == 0 || at + ic->picture_count > bitmaps.size()))
        f.same("icon count",
               std::to_string(ic->picture_count) + ", beyond the module's bitmaps (it holds " +
                   std::to_string(at < bitmaps.size() ? bitmaps.size() - at : 0) + " from " +
                   hex(e->resource_id) + ")",
               "a count of the bitmaps it holds from its own");
      f.zero_words("host", ic->host_words, sizeof ic->host_words);
    } else {
      auto* image = reinterpret_cast<const ELEMENT_STATIC_IMAGE*>(e);
      f.zero_words("image set", &image->image_data, sizeof image->image_data);
    }
    // Keeping the message ends the outer loop, and whatever is still pending is not visited.
    if (!f.ok()) first = f.first();
  }
  return first;
}

std::string mouse_rules(const PanelHost& host, const GAUGEHDR* g) {
  (void)g;
  const MOUSERECT* rects = host.mouse_rects();
  if (!rects) return "";  // a gauge with nothing to click hands over no list
  const MouseList list = read_mouse_list(rects, host.image());
  if (!list.ended)
    return "the mouse list does not end: " +
           std::string(list.runs_outside ? "it runs out of the module"
                                         : "no end-of-list record within " +
                                               std::to_string(MouseList::MAX_RECORDS)) +
           " after " + std::to_string(list.records.size()) + " records";
  // The gauge's size: its root's image, as the host built it.
  const ElementState* root = host.element_state(host.root());
  // The image is there only once the host has built the root's. Without it the test for lying on
  // the gauge is skipped, and the rest of the rules still apply.
  const HostImage* image = root && !root->images.empty() ? root->images[0].get() : nullptr;
  int depth = 0;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const MOUSERECT& r = *list.records[i];
    Fields f("mouse record " + std::to_string(i + 1));
    // Counts on MOUSE_RECT_END_PARENT being the highest of the known types; a new type has to keep
    // to that order or this bound must change.
    f.same("type", r.rect_type <= MOUSE_RECT_END_PARENT ? "known" : std::to_string(r.rect_type),
           "known");
    if (r.rect_type == MOUSE_RECT_PARENT) ++depth;
    // The decrement takes place at every end of parent. With none open it leaves -1, but no later
    // record sees that, since the function returns at the end of this round.
    if (r.rect_type == MOUSE_RECT_END_PARENT && depth-- == 0)
      f.same("type", "an end of parent with no parent open", "an end of an open parent");
    if (r.rect_type == MOUSE_RECT_CHILD) {
      f.same("place", depth > 0 ? "in a parent" : "outside every parent", "in a parent");
      f.same("box",
             r.width > 0 && r.height > 0
                 ? "a box"
                 : std::to_string(r.width) + " x " + std::to_string(r.height),
             "a box");
      if (image && f.ok()) {
        // Some overlap is enough; the region need not lie wholly on the gauge. On a gauge 100
        // wide, x 95 with width 20 passes although it ends at 115, while x 100 fails because
        // columns run from 0 to 99.
        const bool on =
            r.x < image->width && r.y < image->height && r.x + r.width > 0 && r.y + r.height > 0;
        f.same("box",
               on ? "on the gauge"
                  : "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                        std::to_string(r.width) + " x " + std::to_string(r.height) +
                        ", wholly outside the gauge's " + std::to_string(image->width) + " x " +
                        std::to_string(image->height),
               "on the gauge");
      }
      // A region without a routine passes; one that is set must lie in the module's code.
      if (r.mouse_function) routine(f, host, "routine", (const void*)r.mouse_function);
    }
    if (!f.ok()) return f.first();
  }
  // Each end of parent was matched as it came, so what can remain at the end is a parent that was
  // never closed.
  if (depth > 0) return "the mouse list ends with a parent still open";
  return "";
}

std::string bitmaps_rules(const PeFile& pe) {
  for (const PeResource& r : pe.resources) {
    if (r.type != 2) continue;
    if (r.named)
      return "the module carries a bitmap named by a string; the host loads bitmaps by number";
    const std::optional<DibHeader> h = read_dib_header(r.data);
    // The plane count gets its own message. A header that cannot be read is not reported here but
    // goes on to decode_bitmap.
    if (h && h->planes != 1)
      return "bitmap " + hex(r.id) + " has " + std::to_string(h->planes) +
             " planes; it must have 1";
    try {
      // Called for its errors alone, the decoded image being dropped: the text of a HostError
      // becomes the difference.
      decode_bitmap(r.data, r.id);
    } catch (const HostError& e) {
      return e.what();
    }
  }
  return "";
}

namespace {

// A check of the records of a fresh load of the module (the mouse list's
// once install has handed it over) or of its file: what `difference` finds,
// a pass when it finds nothing.
template <std::string (*difference)(const PanelHost&), bool install = false>
CheckOutcome on_load(const std::string& module, const CheckOptions& options) {
  // Kept alive while the difference is worked out, because the function reads through the host's
  // pointers into the loaded module. The outcome holds only a string of its own.
  StagedModule s(module, options, install ? StagedModule::INSTALLED : StagedModule::LOADED);
  std::string d = difference(s.host);
  return {d.empty(), d};
}
// Reads the file without loading the module. The options go unused and are there so that the
// function has the form a ValidateCheck takes.
template <std::string (*difference)(const PeFile&)>
CheckOutcome on_file(const std::string& module, const CheckOptions&) {
  std::string d = difference(read_pe_file(module));
  return {d.empty(), d};
}

// The panel system's rules, on the gauge the host serves.
std::string gauge_header_rules(const PanelHost& host) { return header_rules(host, host.gauge()); }
// Supplies the host's own gauge, so that the rules fit on_load's template parameter, which passes
// the host alone.
std::string gauge_elements_rules(const PanelHost& host) {
  return elements_rules(host, host.gauge());
}
std::string gauge_mouse_rules(const PanelHost& host) { return mouse_rules(host, host.gauge()); }

// A gauge whose elements the host cannot build never hands its mouse list
// over: that is records.elements' finding, not this one's.
CheckOutcome check_mouse_rules(const std::string& module, const CheckOptions& options) {
  // The stages are run by hand here rather than through on_load, so that a HostError from query or
  // install can be caught and judged.
  StagedModule s(module, options);
  try {
    s.host.query();
    s.host.install();
  } catch (const HostError& e) {
    // The error is excused only when elements_rules finds a difference as well. If the elements
    // satisfy the rules, the failure has another cause and is thrown on, not turned into a pass.
    if (!elements_rules(s.host, s.host.gauge()).empty())
      return pass(std::string("not handed over: the host cannot build the elements (") + e.what() +
                  "), records.elements' finding");
    throw;
  }
  std::string d = gauge_mouse_rules(s.host);
  return {d.empty(), d};
}

}  // namespace

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference. Each description is put together from the same constants the functions compare with,
// where it quotes a value.
const std::vector<ValidateCheck>& records_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"records.linkage",
       "Linkage holds module id " + hex(want::MODULE_ID) +
           ", both entries, three zero words and a gauge list ended by a null; ImportTable one "
           "entry, " +
           hex(want::IMPORT_ID) + ", then zeros",
       on_load<linkage_rules>},
      {"records.header",
       "the gauge header holds version " + std::to_string(want::HEADER_VERSION) +
           ", a name, its element list, the seven routines, next word 0, a default size and zeros",
       on_load<gauge_header_rules>},
      {"records.elements",
       "the element chain ends; each element names its gauge and a bitmap the module holds, each "
       "icon no more icons than it holds; lists end, host fields are zero",
       on_load<gauge_elements_rules>},
      {"records.mouse",
       "the mouse list (if the gauge has one) ends, its parents close, each region lies on the "
       "gauge and its routines are the module's",
       check_mouse_rules},
      {"records.bitmaps", "each bitmap, by number, is an 8-bit uncompressed DIB the host can draw",
       on_file<bitmaps_rules>},
  };
  return checks;
}

// Uses the same five names as records_checks but binds them to the exact comparisons. Its mouse
// check goes through on_load, which catches nothing, so a HostError from installing the gauge
// reaches the caller and does not become a pass.
const std::vector<ValidateCheck>& our_gauge_records_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"records.linkage",
       "Linkage holds module id " + hex(want::MODULE_ID) +
           ", both entries, three zero words and one gauge; ImportTable one entry, " +
           hex(want::IMPORT_ID) + ", then zeros",
       on_load<linkage_difference>},
      {"records.header",
       "the gauge header holds version " + std::to_string(want::HEADER_VERSION) +
           ", its name, the element list, the seven routines, next word 0, default size " +
           std::to_string(want::DEFAULT_SIZE_MM) + " and zeros",
       on_load<header_difference>},
      {"records.elements",
       "the chain of three elements, each with its type, bitmap, position, flags and links; the "
       "icon's record, callback, switch and failure list",
       on_load<elements_difference>},
      {"records.mouse",
       "the mouse list is exactly its five records: boxes, cursors, help ids, flags, events, "
       "routines",
       on_load<mouse_difference, true>},
      {"records.bitmaps",
       "bitmaps " + bitmap_ids(" and ") +
           " and no other, each an 8-bit DIB of its size, stride and full palette",
       on_file<bitmaps_difference>},
  };
  return checks;
}

}  // namespace panelhost

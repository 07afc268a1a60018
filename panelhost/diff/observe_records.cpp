// diff's records layer: every field of the module's records, its file's
// headers, version block and bitmaps, each named as the host reads it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "model/our_gauge.h"
#include "observe.h"
#include "observe_common.h"
#include "script/words.h"
#include "support/dib.h"
#include "support/numbers.h"
#include "support/version_block.h"

namespace panelhost::diff {

// Each byte becomes two lowercase digits, high half first, with nothing between bytes: 0x0F, 0xA0
// gives "0fa0". An n of 0 gives an empty string without reading `bytes`.
std::string to_hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Records: every field the host reads, as "where: what" and its value.

class Fields {
 public:
  explicit Fields(std::ostream& out) : out_(out) {}
  // The prefix is joined at the moment of each call, so changing it between calls renames the
  // lines that follow and leaves those already written as they were.
  void operator()(const std::string& where, const std::string& what, const std::string& value) {
    emit(out_, {{"t", "field"}, {"where", prefix + where}, {"what", what}, {"value", value}});
  }
  std::string prefix;  // the gauge's, for a gauge after the first

 private:
  std::ostream& out_;
};

std::string point(PIXPOINT p) {
  // Two 32-bit numbers take at most 11 characters each; with the brackets, comma, space and
  // closing zero that is 27, so 40 cannot truncate.
  char b[40];
  snprintf(b, sizeof b, "(%d, %d)", int(p.x), int(p.y));
  return b;
}

// The text goes in unescaped. The quotes keep an empty string, written "", apart from the bare
// words the callers use where there is no text, such as null.
std::string quoted(const std::string& text) {
  std::string s = "\"";
  s += text;
  s += '"';
  return s;
}

// The address itself is left out, since it depends on where the module was loaded. What remains is
// whether the pointer is null, inside the module or elsewhere.
std::string routine(const PanelHost& host, const void* fn) {
  if (!fn) return "none";
  return host.contains(fn) ? "a routine" : "outside the module";
}

// The number comes first and whole, so a bit that image_flag_names has no name for still shows;
// the brackets appear when at least one name was found.
std::string image_flags(uint32_t flags) {
  std::string s = hex(flags);
  std::string names;
  for (const char* name : image_flag_names(flags))
    names += (names.empty() ? "" : ", ") + std::string(name);
  return names.empty() ? s : s + " (" + names + ")";
}

// "0x1 (left single)", "3"; `name` null for none.
std::string with_name(std::string value, const char* name) {
  return name ? value + " (" + name + ")" : value;
}

// By its role in our gauge; in any other by its place and bitmap.
std::string element_label(const PanelHost& host, const ELEMENT_HEADER* e, size_t index) {
  return gauge::element_label(index, e->resource_id, hosts_this_gauge(host));
}

// Links between elements are written as labels, not addresses, so that two modules with the same
// chain at different places in memory give the same lines.
void element_fields(const PanelHost& host, Fields& field) {
  std::vector<ELEMENT_HEADER*> chain = static_chain(host);
  // Finds an element by its address in the chain, so the label carries the place where the chain
  // holds it. The pointer is compared and never followed unless it matched, which lets a stray
  // link be described too.
  auto name_of = [&](const ELEMENT_HEADER* e) -> std::string {
    if (!e) return "null";
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] == e) return element_label(host, e, i);
    }
    return host.contains(e) ? "an element outside the chain" : "outside the module";
  };
  field("element chain", "elements", std::to_string(chain.size()));
  for (size_t i = 0; i < chain.size(); ++i) {
    const ELEMENT_HEADER* e = chain[i];
    std::string where = element_label(host, e, i);
    const char* kind = element_type_name(e->element_type);
    // A type without a known name is written by its number, so that two unknown types still read
    // differently.
    field(where, "kind", kind ? kind : "type " + std::to_string(e->element_type));
    field(where, "bitmap", hex(e->resource_id));
    field(where, "position", point(e->position));
    field(where, "previous position", point(e->previous_position));
    field(where, "offset", point(e->ofs));
    field(where, "gauge header",
          e->gauge_header == host.gauge() ? "the gauge header"
          : e->gauge_header               ? "another"
                                          : "null");
    field(where, "previous element", name_of(e->previous_element));
    std::string next = "null";
    // A null pointer stays "null", while a list that is there but holds no records becomes "[]".
    if (e->next_element) {
      next = "[";
      for (ELEMENT_HEADER* const* n : host.next_list(e).records)
        next += (next.size() > 1 ? ", " : "") + name_of(*n);
      next += "]";
    }
    field(where, "next elements", next);
    std::string failures = "none";
    // "none" means the element has no failure list; "empty" means it points to one in which no
    // records were found. Keeping the two words apart shows a difference in the pointer itself.
    if (e->failure) {
      failures = "";
      for (const FAILURE_RECORD* f : host.failure_list(e).records) {
        failures += (failures.empty() ? "" : ", ") + std::string("key ") + std::to_string(f->key) +
                    (f->key == FAIL_SYSTEM_ELECTRICAL_PANELS ? " (electrical)" : "") + " action " +
                    std::to_string(f->action) +
                    (f->action == FAIL_ACTION_NO_DRAW ? " (do not draw)" : "");
      }
      if (failures.empty()) failures = "empty";
    }
    field(where, "failures", failures);
    field(where, "image flags", image_flags(e->image_flags));
    field(where, "special flags", hex(e->aux_id));
    field(where, "reserved", hex(e->reserved));
    // The icon's fields lie beyond the common header, so the larger record must fit inside the
    // module before the cast is read through. An icon element that fails this gets its header
    // fields and no more.
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON))) {
      auto* icon = reinterpret_cast<const ELEMENT_ICON*>(e);
      field(where, "variable record", hex(icon->source_var.id));
      field(where, "value callback", routine(host, (const void*)icon->source_fn));
      field(where, "switch type", std::to_string(icon->switch_type));
      field(where, "scale", number_text(icon->scale));
      field(where, "value offset", number_text(icon->offset));
      field(where, "icons", std::to_string(icon->picture_count));
    }
  }
}

// Needs a host on which install has already run, because the list is handed over there;
// gauge_fields calls it between install and kill.
void mouse_fields(const PanelHost& host, Fields& field) {
  const MOUSERECT* r = host.mouse_rects();
  if (!r) {
    field("mouse list", "handed over", "no");
    return;
  }
  // Its records, and the end-of-list record that ends them.
  MouseList list = host.mouse_list();
  // list.records leaves out the end-of-list record, which sits directly after the last one. With
  // two records and an ended list, r + 2 is added, three boxes are written and "boxes" reads 3.
  std::vector<const MOUSERECT*> records = list.records;
  if (list.ended) records.push_back(r + records.size());
  for (size_t n = 0; n < records.size(); ++n) {
    const MOUSERECT& m = *records[n];
    std::string where = "mouse box " + std::to_string(n + 1);
    const char* type = mouse_rect_type_name(m.rect_type);
    field(where, "type", type ? type : "type " + std::to_string(m.rect_type));
    char box[80];
    snprintf(box, sizeof box, "(%d, %d) %d x %d", int(m.x), int(m.y), int(m.width), int(m.height));
    field(where, "box", box);
    field(where, "cursor", with_name(std::to_string(m.cursor), cursor_name(m.cursor)));
    field(where, "help id", hex(m.help_id));
    field(where, "flags", with_name(hex(m.mouse_flags), mouse_flags_name(m.mouse_flags)));
    field(where, "event", m.event_id ? hex(m.event_id) : "none");
    field(where, "routine", routine(host, (const void*)m.mouse_function));
    field(where, "data", m.api_data ? "set" : "none");
  }
  field("mouse list", "boxes", std::to_string(records.size()));
  // Tells apart the ways the walk stopped: at its end record, at the module's edge, or at the
  // limit of MAX_RECORDS.
  field("mouse list", "end",
        list.ended          ? "an end-of-list record"
        : list.runs_outside ? "runs outside the module"
                            : "none in " + std::to_string(MouseList::MAX_RECORDS) + " records");
}

void linkage_fields(const PanelHost& host, Fields& field) {
  const GAUGESLINKAGE* l = host.linkage();
  field("Linkage", "module id", hex(l->module_id));
  field("Linkage", "load entry", routine(host, (const void*)l->module_init));
  field("Linkage", "unload entry", routine(host, (const void*)l->module_deinit));
  for (int i = 0; i < 3; ++i)
    field("Linkage", "further word " + std::to_string(i + 1), hex(l->reserved[i]));
  // The comparison is with the gauge this host was set up for, so observing a later gauge by name
  // can give "other" here.
  field("Linkage", "first gauge", l->gauge_table[0] == host.gauge() ? "the gauge header" : "other");
  field("Linkage", "second gauge", l->gauge_table[1] ? "set" : "null");
  const IMPORT_TABLE* t = host.import_table();
  int n = 0;
  // Steps through the table as consecutive entries from its first member. Each entry is checked to
  // lie in the module before its id is read, and 16 is the limit for a table without an end. The
  // zero id that ends it is written before the break, so two used entries give three lines.
  for (const IMPORT_ENTRY* e = &t->panels; host.contains(e, sizeof *e) && n < 16; ++e, ++n) {
    std::string where = "ImportTable entry " + std::to_string(n + 1);
    field(where, "id", hex(e->id));
    if (!e->id) break;
  }
}

void header_fields(const PanelHost& host, Fields& field) {
  const GAUGEHDR* g = host.gauge();
  const std::string where = "gauge header";
  field(where, "version", std::to_string(g->gauge_header_version));
  std::string name = "null";
  // Three outcomes: readable text is quoted, a null pointer stays "null", and a pointer with no
  // readable text behind it is "outside the module".
  if (std::optional<std::string> text = host.text_at(g->gauge_name)) {
    name = quoted(std::as_const(*text));
  } else if (g->gauge_name) {
    name = "outside the module";
  }
  field(where, "name", name);
  for (const GaugeRoutine& r : GAUGE_ROUTINES)
    field(where, std::string(r.name) + " routine", routine(host, gauge_routine(*g, r.call)));
  field(where, "next word", hex(g->next_word));
  field(where, "default size", std::to_string(g->default_size_mm) + " mm");
  std::string list = "outside the module";
  // Both pointers of the list are read below, so room for two is checked first. A list with one
  // element reads "[label]", one whose first slot is null "[null]", and a second non-null slot
  // adds ", more".
  if (host.contains(g->elements_list, 2 * sizeof(void*))) {
    std::vector<ELEMENT_HEADER*> chain = static_chain(host);
    list = "[" +
           (g->elements_list[0] && !chain.empty() ? element_label(host, chain[0], 0) : "null") +
           (g->elements_list[1] ? ", more" : "") + "]";
  }
  field(where, "element list", list);
}

void binary_fields(const PanelHost& host, Fields& field) {
  const PeFile& pe = host.pe();
  std::string exports;
  // Exports keep the order the PE reader gives them, so a changed order shows as a difference. One
  // entry reads like "Linkage (ordinal 1, data)".
  for (const PeExport& e : pe.exports)
    exports += (exports.empty() ? "" : ", ") + (e.name.empty() ? "unnamed" : e.name) +
               " (ordinal " + std::to_string(e.ordinal) + (e.is_data ? ", data)" : ", code)");
  field("exports", "names", exports.empty() ? "none" : exports);
  std::string imports;
  // Functions are joined by commas within a library and libraries by semicolons, as in
  // "kernel32.dll: Sleep, GetTickCount; winmm.dll: PlaySoundA".
  for (const PeImport& i : pe.imports) {
    std::string functions;
    for (const std::string& f : i.functions) functions += (functions.empty() ? "" : ", ") + f;
    // The system finds a library by its name whatever its case (the two
    // builds' import libraries spell WINMM's differently), and so does this.
    std::string dll = i.dll;
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : dll) c = char(tolower(uint8_t(c)));
    imports += (imports.empty() ? "" : "; ") + dll + ": " + functions;
  }
  field("imports", "names", imports.empty() ? "none" : imports);
  std::string flags;
  auto flag = [&](bool on, const char* name) {
    if (on) flags += (flags.empty() ? "" : ", ") + std::string(name);
  };
  // Bit 0 of the PE characteristics says the relocations were stripped, so the module counts as
  // relocatable when it has them and that bit is clear.
  flag(pe.has_relocations && !(pe.characteristics & 1), "relocatable");
  flag(pe.aslr(), "ASLR");
  flag(pe.nx(), "NX");
  flag(pe.no_seh(), "no SEH");
  flag(pe.has_tls, "TLS");
  field("loader flags", "flags", flags);
  // For resources other than bitmaps, the type, id and language are written, not the contents.
  for (const PeResource& r : pe.resources) {
    if (r.type == 2) continue;  // bitmaps below
    field("resource type " + std::to_string(r.type) + " " + hex(r.id), "language", hex(r.lang, 4));
  }
}

// The version block, as the system's own version API reads it.
void version_fields(const PanelHost& host, Fields& field) {
  const VersionBlock v = read_version_block(host.pe());
  const std::string where = "version block";
  if (!v.present) {
    field(where, "present", "no");
    return;
  }
  if (const std::optional<VersionFixed>& f = v.fixed) {
    auto version = [](uint32_t ms, uint32_t ls) {
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
             std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    };
    field(where, "file version", version(f->file_ms, f->file_ls));
    field(where, "product version", version(f->product_ms, f->product_ls));
    // The mask says which flag bits are meaningful; the rest are dropped so that they cannot show
    // as a difference.
    field(where, "flags", hex(f->flags & f->flags_mask));
    field(where, "os", hex(f->os));
    field(where, "file type", hex(f->file_type));
  } else {
    field(where, "fixed part", "unreadable");
  }
  for (size_t i = 0; i < v.tables.size(); ++i) {
    const VersionTable& t = v.tables[i];
    // Language and code page as four hex digits each, with the leading "0x" cut off: 0x0409 and
    // 0x0000 give "04090000".
    field(where, "translation " + std::to_string(i + 1),
          hex(t.language, 4).substr(2) + hex(t.code_page, 4).substr(2));
    // These lines carry the key but not the translation, so their place after the translation's
    // line is what ties them to it.
    for (const auto& [key, text] : t.strings) field(where, key, quoted(text));
  }
}

// Each bitmap's header and palette, and its pixels as palette indices, for
// the comparing side to count.
void bitmap_fields(const PanelHost& host, Fields& field, std::ostream& out) {
  std::string ids;
  for (uint32_t id : host.pe().resource_ids(2)) ids += (ids.empty() ? "" : ", ") + hex(id);
  field("bitmaps", "ids", ids.empty() ? "none" : ids);
  for (const PeResource& r : host.pe().resources) {
    if (r.type != 2) continue;
    std::string where = "bitmap " + hex(r.id);
    field(where, "language", hex(r.lang, 4));
    const std::vector<uint8_t>& d = r.data;
    std::optional<DibHeader> h = read_dib_header(d);
    // Nothing below makes sense without a readable info header, so such a bitmap is noted and the
    // loop goes on to the next.
    if (!h || !h->is_info_header()) {
      field(where, "header", "not a BITMAPINFOHEADER");
      continue;
    }
    const int32_t width = h->width;
    field(where, "size", std::to_string(width) + " x " + std::to_string(h->height));
    field(where, "depth",
          std::to_string(h->bits) + " bits" + (h->compression ? ", compressed" : ""));
    // Other depths and compressed bitmaps end here, with their size and depth written but no
    // palette or pixels.
    if (!h->is_plain_8bit()) continue;
    const uint32_t colours = h->palette_entries();
    const size_t rows = h->rows();
    field(where, "palette entries", std::to_string(colours));
    // Must come before the copies below, which index the data without checks of their own.
    if (d.size() < h->bytes()) {
      field(where, "pixels", "truncated");
      continue;
    }
    // Top row first, whichever way the rows are stored.
    std::vector<uint8_t> pixels(size_t(width) * rows);
    // Copies the width alone, leaving out the padding that brings stored rows to a multiple of
    // four bytes. A row 5 pixels wide takes 8 bytes in the file and 5 here, so padding never
    // counts as a pixel.
    for (size_t y = 0; y < rows; ++y)
      memcpy(&pixels[y * size_t(width)], &d[h->row_at(y)], size_t(width));
    // A palette entry is four bytes, hence eight hex digits, and a pixel is two.
    emit(out, {{"t", "bitmap"},
               {"where", where},
               {"width", width},
               {"height", rows},
               {"palette", to_hex(&d[DIB_HEADER_BYTES], 4 * size_t(colours))},
               {"pixels", to_hex(pixels.data(), pixels.size())}});
  }
}

// A gauge's own records: its header, its chain and, handed over at
// install, its mouse list.
void gauge_fields(PanelHost& host, const std::string& module, Fields& field, std::ostream& out) {
  // The header and chain are written before any of the gauge's routines are called through query
  // and install, so they show the records as loading left them.
  header_fields(host, field);
  element_fields(host, field);
  // The order matters: the mouse list is read after install has handed it over and before kill. A
  // fault at any step skips the rest, kill included, but lines already written stay and the caller
  // carries on with the next gauge.
  std::optional<FaultText> fault = faulting(module, [&] {
    host.query();
    host.install();
    mouse_fields(host, field);
    host.kill();
  });
  // This line bypasses Fields, so the gauge's prefix has to be added by hand.
  if (fault)
    emit(out, {{"t", "fault"}, {"where", field.prefix + "install"}, {"fault", fault_json(*fault)}});
}

}  // namespace

// The module's file and Linkage, then each gauge's records in Linkage's
// order, then the module's bitmaps and version block.
void observe_records(const std::string& module, const std::string& gauge,
                     const HostOptions& options, std::ostream& out) {
  // Starts with the one name given, which may be empty, and grows during the first pass. With
  // gauges A, B and C and no name given, the first pass runs under the empty name and appends B
  // and C, making three passes; with a name given there is one.
  std::vector<std::string> gauges = {gauge};
  // Goes by index because push_back in the body can move the vector's storage, which would break a
  // range-based loop.
  for (size_t i = 0; i < gauges.size(); ++i) {
    HostOptions o = options;
    o.gauge = gauges[i];
    // Each gauge gets a new host and its own load, so it does not depend on the host that ran the
    // previous gauge.
    PanelHost host(o);
    host.load(module);
    Fields field(out);
    if (i == 0) {
      // Written after the first load has returned, so a module that cannot be loaded throws with
      // no line written.
      emit(out, {{"t", "loaded"}});
      binary_fields(host, field);
      linkage_fields(host, field);
      if (gauge.empty()) {
        for (size_t g = 1; g < host.gauges().size(); ++g) gauges.push_back(host.gauges()[g].name);
      }
    } else {
      field.prefix = gauge_prefix(gauges[i]);
    }
    gauge_fields(host, module, field, out);
    // The list no longer grows after the first pass, so this holds exactly once, on the last
    // gauge; with a single gauge the first pass is also the last.
    if (i + 1 == gauges.size()) {
      // Bitmaps and the version block belong to the module, so the last gauge's prefix must not
      // stay on their lines.
      field.prefix.clear();
      bitmap_fields(host, field, out);
      version_fields(host, field);
    }
  }
}

}  // namespace panelhost::diff

#include "observe.h"

#include <windows.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "checks/contract.h"
#include "core/numbers.h"
#include "model/gauge.h"
#include "names.h"
#include "script/scenario.h"
#include "script/words.h"

namespace panelhost::diff {
namespace {

using json = nlohmann::json;

void emit(std::ostream& out, const json& line) { out << line.dump() << std::endl; }

std::string to_hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

json fault_json(const FaultText& f) { return {{"kind", f.kind}, {"text", f.text}}; }

// What went wrong in a call into the module, or in the host's work for it.
template <typename F>
std::optional<FaultText> faulting(const std::string& module, F&& body) {
  try {
    body();
  } catch (const ModuleFault& e) {
    return fault_of(e.fault);
  } catch (const HostError& e) {
    return host_error_of(e.what(), module);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Records: every field the host reads, as "where: what" and its value.

class Fields {
 public:
  explicit Fields(std::ostream& out) : out_(out) {}
  void operator()(const std::string& where, const std::string& what, const std::string& value) {
    emit(out_, {{"t", "field"}, {"where", where}, {"what", what}, {"value", value}});
  }

 private:
  std::ostream& out_;
};

std::string point(PIXPOINT p) {
  char b[40];
  snprintf(b, sizeof b, "(%d, %d)", int(p.x), int(p.y));
  return b;
}

std::string quoted(const std::string& text) {
  std::string s = "\"";
  s += text;
  s += '"';
  return s;
}

std::string routine(const PanelHost& host, const void* fn) {
  if (!fn) return "none";
  return host.contains(fn) ? "a routine" : "outside the module";
}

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

std::string element_label(const ELEMENT_HEADER* e, size_t index) {
  const char* role = element_role(e->resource_id);
  return "element " + std::to_string(index + 1) + (role ? std::string(" (") + role + ")" : "");
}

void element_fields(const PanelHost& host, Fields& field) {
  std::vector<ELEMENT_HEADER*> chain = static_chain(host);
  auto name_of = [&](const ELEMENT_HEADER* e) -> std::string {
    if (!e) return "null";
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] == e) return element_label(e, i);
    }
    return host.contains(e) ? "an element outside the chain" : "outside the module";
  };
  field("element chain", "elements", std::to_string(chain.size()));
  for (size_t i = 0; i < chain.size(); ++i) {
    const ELEMENT_HEADER* e = chain[i];
    std::string where = element_label(e, i);
    const char* kind = element_type_name(e->element_type);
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
    if (e->next_element) {
      next = "[";
      for (ELEMENT_HEADER** n = e->next_element; host.contains(n, sizeof *n) && *n; ++n)
        next += (next.size() > 1 ? ", " : "") + name_of(*n);
      next += "]";
    }
    field(where, "next elements", next);
    std::string failures = "none";
    if (e->failure) {
      failures = "";
      int n = 0;
      for (const FAILURE_RECORD* f = e->failure; host.contains(f, sizeof *f) && n < 64; ++f, ++n) {
        if (!f->key) break;
        failures += (failures.empty() ? "" : ", ") + std::string("key ") + std::to_string(f->key) +
                    (f->key == FAIL_SYSTEM_ELECTRICAL_PANELS ? " (electrical)" : "") + " action " +
                    std::to_string(f->action) + (f->action == 3 ? " (do not draw)" : "");
      }
      if (failures.empty()) failures = "empty";
    }
    field(where, "failures", failures);
    field(where, "image flags", image_flags(e->image_flags));
    field(where, "special flags", hex(e->aux_id));
    field(where, "reserved", hex(e->reserved));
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

void mouse_fields(const PanelHost& host, Fields& field) {
  const MOUSERECT* r = host.mouse_rects();
  if (!r) {
    field("mouse list", "handed over", "no");
    return;
  }
  // Its records, and the end-of-list record that ends them.
  MouseList list = host.mouse_list();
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
  field("mouse list", "end",
        list.ended          ? "an end-of-list record"
        : list.runs_outside ? "runs outside the module"
                            : "none in 256 records");
}

void linkage_fields(const PanelHost& host, Fields& field) {
  const GAUGESLINKAGE* l = host.linkage();
  field("Linkage", "module id", hex(l->module_id));
  field("Linkage", "load entry", routine(host, (const void*)l->module_init));
  field("Linkage", "unload entry", routine(host, (const void*)l->module_deinit));
  for (int i = 0; i < 3; ++i)
    field("Linkage", "further word " + std::to_string(i + 1), hex(l->reserved[i]));
  field("Linkage", "first gauge", l->gauge_table[0] == host.gauge() ? "the gauge header" : "other");
  field("Linkage", "second gauge", l->gauge_table[1] ? "set" : "null");
  const IMPORT_TABLE* t = host.import_table();
  int n = 0;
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
  if (g->gauge_name && host.contains(g->gauge_name)) {
    size_t room = host.pe().size_of_image - (uintptr_t(g->gauge_name) - host.module_handle());
    name = quoted(std::string(g->gauge_name, strnlen(g->gauge_name, std::min<size_t>(room, 256))));
  } else if (g->gauge_name) {
    name = "outside the module";
  }
  field(where, "name", name);
  for (const GaugeRoutine& r : GAUGE_ROUTINES)
    field(where, std::string(r.name) + " routine", routine(host, gauge_routine(*g, r.call)));
  field(where, "next word", hex(g->next_word));
  field(where, "default size", std::to_string(g->default_size_mm) + " mm");
  std::string list = "outside the module";
  if (host.contains(g->elements_list, 2 * sizeof(void*))) {
    std::vector<ELEMENT_HEADER*> chain = static_chain(host);
    list = "[" + (g->elements_list[0] && !chain.empty() ? element_label(chain[0], 0) : "null") +
           (g->elements_list[1] ? ", more" : "") + "]";
  }
  field(where, "element list", list);
}

void binary_fields(const PanelHost& host, Fields& field) {
  const PeFile& pe = host.pe();
  std::string exports;
  for (const PeExport& e : pe.exports)
    exports += (exports.empty() ? "" : ", ") + (e.name.empty() ? "unnamed" : e.name) +
               " (ordinal " + std::to_string(e.ordinal) + (e.is_data ? ", data)" : ", code)");
  field("exports", "names", exports.empty() ? "none" : exports);
  std::string imports;
  for (const PeImport& i : pe.imports) {
    std::string functions;
    for (const std::string& f : i.functions) functions += (functions.empty() ? "" : ", ") + f;
    // The system finds a library by its name whatever its case (the two
    // builds' import libraries spell WINMM's differently), and so does this.
    std::string dll = i.dll;
    for (char& c : dll) c = char(tolower(uint8_t(c)));
    imports += (imports.empty() ? "" : "; ") + dll + ": " + functions;
  }
  field("imports", "names", imports.empty() ? "none" : imports);
  std::string flags;
  auto flag = [&](bool on, const char* name) {
    if (on) flags += (flags.empty() ? "" : ", ") + std::string(name);
  };
  flag(pe.has_relocations && !(pe.characteristics & 1), "relocatable");
  flag(pe.aslr(), "ASLR");
  flag(pe.nx(), "NX");
  flag(pe.no_seh(), "no SEH");
  flag(pe.has_tls, "TLS");
  field("loader flags", "flags", flags);
  for (const PeResource& r : pe.resources) {
    if (r.type == 2) continue;  // bitmaps below
    field("resource type " + std::to_string(r.type) + " " + hex(r.id), "language", hex(r.lang, 4));
  }
}

// The version block, as the system's own version API reads it.
void version_fields(const PanelHost& host, Fields& field) {
  const PeResource* r = host.pe().find_resource(16, 1);
  const std::string where = "version block";
  if (!r) {
    field(where, "present", "no");
    return;
  }
  // The API wants a block it may also write into, as a loaded copy is.
  std::vector<uint8_t> block(r->data.begin(), r->data.end());
  block.resize(block.size() * 2 + 64);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &size) && fixed &&
      size >= sizeof *fixed) {
    auto version = [](DWORD ms, DWORD ls) {
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
             std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    };
    field(where, "file version", version(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    field(where, "product version", version(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    field(where, "flags", hex(fixed->dwFileFlags & fixed->dwFileFlagsMask));
    field(where, "os", hex(fixed->dwFileOS));
    field(where, "file type", hex(fixed->dwFileType));
  } else {
    field(where, "fixed part", "unreadable");
  }
  struct Translation {
    WORD language, codepage;
  }* translations = nullptr;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size))
    size = 0;
  for (UINT i = 0; i < size / sizeof(Translation); ++i) {
    std::string table =
        hex(translations[i].language, 4).substr(2) + hex(translations[i].codepage, 4).substr(2);
    field(where, "translation " + std::to_string(i + 1), table);
    for (const char* key : {"Comments", "CompanyName", "FileDescription", "FileVersion",
                            "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
                            "PrivateBuild", "ProductName", "ProductVersion", "SpecialBuild"}) {
      char* text = nullptr;
      UINT length = 0;
      std::string path = "\\StringFileInfo\\" + table + "\\" + key;
      if (VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) &&
          text)
        field(where, key, quoted(std::string(text, strnlen(text, length))));
    }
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
    auto u32 = [&](size_t at) {
      return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
             uint32_t(d[at + 3]) << 24;
    };
    if (d.size() < 40 || u32(0) != 40) {
      field(where, "header", "not a BITMAPINFOHEADER");
      continue;
    }
    int32_t width = int32_t(u32(4)), height = int32_t(u32(8));
    uint32_t bits = d[14] | d[15] << 8, compression = u32(16), colours = u32(32);
    field(where, "size", std::to_string(width) + " x " + std::to_string(height));
    field(where, "depth", std::to_string(bits) + " bits" + (compression ? ", compressed" : ""));
    if (bits != 8 || compression || width <= 0 || width > 4096 || height == 0 || height > 4096 ||
        height < -4096)
      continue;
    if (colours == 0 || colours > 256) colours = 256;
    field(where, "palette entries", std::to_string(colours));
    size_t stride = (size_t(width) + 3) & ~size_t(3), rows = size_t(std::abs(height));
    size_t at = 40 + 4 * size_t(colours);
    if (d.size() < at + stride * rows) {
      field(where, "pixels", "truncated");
      continue;
    }
    // Top row first, whichever way the rows are stored.
    std::vector<uint8_t> pixels(size_t(width) * rows);
    for (size_t y = 0; y < rows; ++y) {
      size_t stored = height > 0 ? rows - 1 - y : y;
      memcpy(&pixels[y * size_t(width)], &d[at + stored * stride], size_t(width));
    }
    emit(out, {{"t", "bitmap"},
               {"where", where},
               {"width", width},
               {"height", rows},
               {"palette", to_hex(&d[40], 4 * size_t(colours))},
               {"pixels", to_hex(pixels.data(), pixels.size())}});
  }
}

void observe_records(const std::string& module, const HostOptions& options, std::ostream& out) {
  PanelHost host(options);
  host.load(module);
  emit(out, {{"t", "loaded"}});
  Fields field(out);
  binary_fields(host, field);
  linkage_fields(host, field);
  header_fields(host, field);
  element_fields(host, field);
  bitmap_fields(host, field, out);
  version_fields(host, field);
  // The mouse list is the module's to hand over, at install.
  std::optional<FaultText> fault = faulting(module, [&] {
    host.query();
    host.install();
    mouse_fields(host, field);
    host.kill();
  });
  if (fault) emit(out, {{"t", "fault"}, {"where", "install"}, {"fault", fault_json(*fault)}});
}

// ---------------------------------------------------------------------------
// Pictures: each state preview shows, from a fresh start.

void emit_frame(std::ostream& out, const std::string& where, const Frame& frame) {
  emit(out, {{"t", "picture"},
             {"where", where},
             {"width", frame.width},
             {"height", frame.height},
             {"rgba", to_hex(reinterpret_cast<const uint8_t*>(frame.pixels.data()),
                             frame.pixels.size() * sizeof(Rgba))}});
}

void observe_pictures(const std::string& module, const HostOptions& options, std::ostream& out) {
  for (const gauge::State& state : gauge::STATES) {
    // The state by its pictures' name: "nav_lit".
    std::string name = state.file;
    name.erase(name.rfind(".png"));
    const gauge::State& s = state;
    PanelHost host(options);
    host.load(module);
    std::optional<FaultText> fault = faulting(module, [&] {
      for (size_t i = 0; i < s.var_count; ++i) host.set_var(s.vars[i].id, s.vars[i].value);
      host.set_night(s.night);
      if (s.electrical_failure) host.set_failure(FAIL_SYSTEM_ELECTRICAL_PANELS, true);
      host.start();
      host.frame();
      emit_frame(out, name, host.canvas());
      host.kill();
    });
    if (fault) emit(out, {{"t", "fault"}, {"where", name}, {"fault", fault_json(*fault)}});
  }
}

// ---------------------------------------------------------------------------
// Behaviour: sessions of steps, everything that crossed the boundary in
// each.

uint64_t fingerprint(const Frame& f) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (int v : {f.width, f.height})
    for (int i = 0; i < 4; ++i) mix(uint8_t(v >> (8 * i)));
  for (const Rgba& p : f.pixels) {
    mix(p.r);
    mix(p.g);
    mix(p.b);
    mix(p.a);
  }
  return h;
}

// What a service read of the module's records, at the moment it read them.
std::string read_at_install(const ElementState& s) {
  const char* kind = element_type_name(s.element->element_type);
  std::string text = (kind ? kind : "type " + std::to_string(s.element->element_type)) +
                     ", bitmap " + hex(s.element->resource_id);
  if (s.element->element_type == ELEMENT_TYPE_ICON)
    text += ", " + std::to_string(s.images.size()) + " icons";
  return text;
}

std::string read_at_update(const ElementState& s) {
  std::string text = s.flags_at_update & IMAGE_HIDDEN ? "hidden" : "shown";
  if (s.element->element_type == ELEMENT_TYPE_ICON)
    text += s.current_icon < 0 ? ", no icon" : ", icon " + std::to_string(s.current_icon);
  return text;
}

class Session {
 public:
  Session(const std::string& module, const HostOptions& options, std::ostream& out,
          std::string name)
      : module_(module), host_(reading(options)), out_(out), name_(std::move(name)) {}

  // Runs the session's commands, each a step; "start" and "kill" around
  // them. A fault ends the session at its step.
  void run(const std::vector<ScenarioCommand>& commands) {
    host_.load(module_);
    names_.learn(host_);
    if (!step("start", [&] { host_.start(); })) return;
    for (const ScenarioCommand& c : commands) {
      if (c.is_expectation() || c.kind == ScenarioCommand::RENDER) continue;
      if (!step(c.text, [&] { act_on(host_, c, drawn_); })) return;
    }
    step("kill", [&] { host_.kill(); });
  }

 private:
  HostOptions reading(HostOptions options) {
    options.on_read = [this](Call service) { note_read(service); };
    return options;
  }

  // Each read in its step, by the service, which of its calls in the step,
  // the record by name, and what was read.
  void note_read(Call service) {
    const int nth = ++reads_of_[service];
    auto read = [&](const std::string& of, const std::string& value) {
      reads_.push_back({{"call", call_name(service)}, {"n", nth}, {"of", of}, {"read", value}});
    };
    auto name = [&](const ElementState& s) { return names_.word(uint32_t(uintptr_t(s.element))); };
    switch (service) {
      case Call::ELEMENT_LIST_INSTALL:
        for (const ElementState& s : host_.elements()) read(name(s), read_at_install(s));
        break;
      case Call::ELEMENT_LIST_UPDATE:
        for (const ElementState& s : host_.elements()) {
          if (s.updated) read(name(s), read_at_update(s));
        }
        break;
      case Call::MOUSE_LIST_INSTALL: {
        const PIXPOINT* size = host_.mouse_size_at_install();
        read("the mouse list's size",
             size ? std::to_string(size->x) + " x " + std::to_string(size->y)
                  : "none it could read");
        break;
      }
      default:
        break;
    }
  }

  template <typename F>
  bool step(const std::string& what, F&& body) {
    Log<BoundaryCall>::Mark calls_from = host_.trace().mark();
    Log<PanelHost::SentEvent>::Mark events_from = host_.events().mark();
    reads_ = json::array();
    reads_of_.clear();
    std::optional<FaultText> fault = faulting(module_, body);
    names_.learn(host_);
    json calls = json::array(), sounds = json::array(), events = json::array();
    auto made = host_.trace().since(calls_from);
    // A step of more calls than the trace keeps (thousands of frames) is
    // compared by those it kept, and says so.
    uint64_t lost = host_.trace().mark() - calls_from - made.size();
    if (lost) calls.push_back(std::to_string(lost) + " earlier calls not kept");
    for (const BoundaryCall& c : made) {
      names_.learn_var(c);
      calls.push_back(names_.call(c));
      if (c.is(Call::PLAY_SOUND)) sounds.push_back(c.text);
    }
    for (const PanelHost::SentEvent& e : host_.events().since(events_from))
      events.push_back(hex(e.id) + " value " + std::to_string(e.value));
    json vars = json::object();
    for (const auto& [id, value] : host_.vars()) vars[hex(id)] = number_text(value);
    const Frame& frame = host_.canvas();
    uint64_t id = fingerprint(frame);
    if (!frame.pixels.empty() && frames_.insert(id).second) emit_frame(out_, hex(id), frame);
    json line = {{"t", "step"},      {"session", name_},
                 {"step", ++steps_}, {"what", what},
                 {"calls", calls},   {"reads", reads_},
                 {"events", events}, {"sounds", sounds},
                 {"vars", vars},     {"frame", frame.pixels.empty() ? "" : hex(id)}};
    if (fault) line["fault"] = fault_json(*fault);
    emit(out_, line);
    return !fault;
  }

  const std::string& module_;
  PanelHost host_;
  std::ostream& out_;
  std::string name_;
  AddressNames names_;
  DrawnSize drawn_;
  int steps_ = 0;
  std::set<uint64_t> frames_;
  json reads_ = json::array();
  std::map<Call, int> reads_of_;
};

void observe_behaviour(const std::string& module, const Options& o, const HostOptions& options,
                       std::ostream& out) {
  // A module that does not load at all is trouble, not a difference.
  {
    PanelHost probe(options);
    probe.load(module);
  }
  emit(out, {{"t", "loaded"}});
  for (const std::string& path : o.scenarios) {
    Scenario s = read_scenario(path);
    Session(module, options, out, s.name).run(s.commands);
  }
  std::ostringstream text;
  for (const std::string& line : random_session(o.seed, o.operations)) text << line << "\n";
  std::istringstream in(text.str());
  Scenario random = parse_scenario(in, "random session");
  Session(module, options, out, "random session").run(random.commands);
}

}  // namespace

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::RECORDS:
      return "records";
    case Layer::PICTURES:
      return "pictures";
    default:
      return "behaviour";
  }
}

std::vector<std::string> random_session(uint64_t seed, uint32_t steps) {
  std::mt19937_64 rng(seed);
  static const double values[] = {0.0,
                                  -0.0,
                                  1.0,
                                  2.0,
                                  -1.0,
                                  0.5,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  INFINITY,
                                  -INFINITY,
                                  1e-300,
                                  1e300,
                                  -1e300,
                                  DBL_MIN,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  std::numeric_limits<double>::denorm_min(),
                                  FLT_MIN,
                                  FLT_MAX,
                                  std::nextafter(1.0, 2.0),
                                  std::nextafter(1.0, 0.0)};
  static const uint32_t ids[] = {gauge::VAR_SELECTOR, gauge::VAR_LAMP_A, gauge::VAR_LAMP_B};
  // Points in and around every region of the gauge: its corners, a pixel
  // either side of each edge, and its middle.
  std::vector<PIXPOINT> points;
  for (const gauge_records::Rect& r : gauge_records::RECTS) {
    if (r.type != MOUSE_RECT_CHILD) continue;
    for (int x : {r.x - 1, r.x, r.x + r.width / 2, r.x + r.width - 1, r.x + r.width})
      for (int y : {r.y - 1, r.y, r.y + r.height / 2, r.y + r.height - 1, r.y + r.height})
        points.push_back({x, y});
  }
  static const char* buttons[] = {"left", "left", "left", "right", "middle"};
  std::vector<std::string> out;
  bool night = false, failed = false;
  while (out.size() < steps) {
    uint32_t pick = uint32_t(rng() % 100);
    if (pick < 30) {
      double v = values[rng() % std::size(values)];
      out.push_back("set " + hex(ids[rng() % 3]) + " " + number_text(v));
    } else if (pick < 60) {
      PIXPOINT p = rng() % 4 ? points[rng() % points.size()]
                             : PIXPOINT{int32_t(rng() % 176) - 4, int32_t(rng() % 48) - 4};
      out.push_back(std::string("click ") + buttons[rng() % std::size(buttons)] + " " +
                    std::to_string(p.x) + " " + std::to_string(p.y));
    } else if (pick < 90) {
      out.push_back("frames " + std::to_string(1 + rng() % 3));
    } else if (pick < 95) {
      night = !night;
      out.push_back(night ? "night" : "day");
    } else {
      failed = !failed;
      out.push_back(failed ? "fail electrical" : "repair electrical");
    }
  }
  return out;
}

void observe(Layer layer, const std::string& module, const Options& options,
             const HostOptions& host_options_given, std::ostream& out) {
  // The watchdog ends this process when a call does not return: its hang,
  // as a value, is the last line.
  HostOptions host_options = host_options_given;
  host_options.on_hang = [&out](const Fault& hang) {
    json line = fault_record(hang);
    line["t"] = "hang";
    emit(out, line);
  };
  switch (layer) {
    case Layer::RECORDS:
      observe_records(module, host_options, out);
      break;
    case Layer::PICTURES:
      observe_pictures(module, host_options, out);
      break;
    case Layer::BEHAVIOUR:
      observe_behaviour(module, options, host_options, out);
      break;
  }
  emit(out, {{"t", "end"}});
}

}  // namespace panelhost::diff

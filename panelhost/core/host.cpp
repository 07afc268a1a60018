/*
 * Loads a gauge module, serves the panel calls it makes and runs its routines under guard and
 * watchdog. load checks the file, maps it, puts the service table into its import table and runs
 * module_init; start and frame then drive the gauge. The module calls back through static
 * services, which find their host through g_host, so one module can be loaded at a time. Calls in
 * both directions are appended to trace_. Failures inside services are collected in faults_ and
 * thrown as HostError once the module's routine has returned, and unload undoes the load in
 * reverse.
 */
#include "host.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "numbers.h"

namespace panelhost {
namespace {

// The host the services serve; set while a module is loaded.
PanelHost* g_host = nullptr;

// Pointers fit in 32 bits because host and module share a 32-bit process.
uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

// Atomic, so the default can be read and set from different threads.
std::atomic<uint32_t> g_default_timeout_ms{2000};

// The system's text for an error code: "invalid access to memory location
// (error 998)".
std::string system_message(DWORD code) {
  // FormatMessageA allocates the buffer itself and stores its address here, so it is released with
  // LocalFree. When it finds no text the pointer stays null and the result is just the number,
  // such as "error 998".
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s(text ? text : "", text ? n : 0);
  if (text) LocalFree(text);
  // Windows ends its messages with a full stop and a line break, which would sit badly before the
  // number in brackets.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // The text's place for the file's name.
  for (size_t at; (at = s.find("%1")) != std::string::npos;) s.replace(at, 2, "the module");
  // A sentence's capital, not an acronym's.
  size_t first_word = s.find(' ');
  // A capital second letter marks an acronym, so a text starting "DLL" keeps its capital while
  // "Invalid" becomes "invalid".
  bool acronym = first_word != 1 && s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !acronym) s[0] = char(s[0] - 'A' + 'a');
  std::string number = "error " + std::to_string(code);
  return s.empty() ? number : s + " (" + number + ")";
}

// Positions the table holds. Those the panel system defines and this host
// does not serve, and everything past them, are traps.
constexpr int TABLE_SIZE = 64;

}  // namespace

// Indents two spaces per level of nesting, so a service called from a routine at depth 0 appears
// at depth 1, beneath it.
std::string BoundaryCall::describe() const {
  std::string s(size_t(depth) * 2, ' ');
  s += direction == HOST_TO_MODULE ? "host -> module  " : "module -> host  ";
  s += name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    // Text captured with the call stands in for its first argument, which is otherwise printed as
    // a bare pointer.
    if (i == 0 && !text.empty()) {
      s += "\"" + text + "\"";
    } else {
      s += hex(args[i]);
    }
  }
  s += ")";
  if (var_id) s += " var " + hex(var_id);
  // A call into the module that carries a variable is a value callback, the one kind whose result
  // is kept in the trace.
  if (var_id && direction == HOST_TO_MODULE) {
    char b[32];
    snprintf(b, sizeof b, " = %g", result);
    s += b;
  }
  return s;
}

// Checks the header, then the palette and pixel sizes, before reading any pixel. A bitmap that
// fails a check throws HostError and yields no partial image.
HostImage decode_bitmap(const std::vector<uint8_t>& dib, uint32_t resource_id) {
  auto u32 = [&](size_t at) {
    return uint32_t(dib[at]) | uint32_t(dib[at + 1]) << 8 | uint32_t(dib[at + 2]) << 16 |
           uint32_t(dib[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(dib[at] | dib[at + 1] << 8); };
  std::string what = "bitmap " + hex(resource_id);
  // The size is tested first because u32 does no bounds check of its own.
  if (dib.size() < 40 || u32(0) != 40) throw HostError(what + " has no BITMAPINFOHEADER");
  int32_t width = int32_t(u32(4));
  int32_t height = int32_t(u32(8));
  uint16_t bits = u16(14);
  uint32_t compression = u32(16);
  uint32_t colours = u32(32);
  if (bits != 8 || compression != 0) throw HostError(what + " is not an uncompressed 8-bit bitmap");
  // Limits both sides before they are multiplied, so the sizes below cannot overflow, and before
  // std::abs, which has no valid result for the lowest int32_t.
  if (width <= 0 || width > 4096 || height == 0 || height < -4096 || height > 4096)
    throw HostError(what + " has an unusable size");
  // Zero means a full palette in this format; a count above 256 is cut to 256, as an 8-bit index
  // reaches no further.
  if (colours == 0 || colours > 256) colours = 256;
  // Stored rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8, a width
  // of 4 stays 4.
  size_t stride = (size_t(width) + 3) & ~size_t(3);
  size_t rows = size_t(std::abs(height));
  size_t pixels_at = 40 + 4 * size_t(colours);
  if (dib.size() < pixels_at + stride * rows) throw HostError(what + " is truncated");

  HostImage img;
  img.resource_id = resource_id;
  img.width = width;
  img.height = int(rows);
  img.rgb.resize(size_t(width) * rows);
  for (size_t y = 0; y < rows; ++y) {
    // With 3 rows and a positive height, output row 0 comes from stored row 2.
    size_t stored = height > 0 ? rows - 1 - y : y;  // positive height: bottom-up
    for (size_t x = 0; x < size_t(width); ++x) {
      uint8_t index = dib[pixels_at + stored * stride + x];
      // The size check above covers only `colours` palette entries, so a larger index would pick
      // up pixel bytes as a colour.
      if (index >= colours) throw HostError(what + " uses a colour outside its palette");
      size_t entry = 40 + 4 * size_t(index);
      img.rgb[y * size_t(width) + x] =
          uint32_t(dib[entry + 2]) << 16 | uint32_t(dib[entry + 1]) << 8 | dib[entry];
    }
  }
  img.image.flags = 0;
  img.image.dim = {width, int32_t(rows)};
  // Points into img's own vector. Moving the image keeps that buffer and the pointer valid, but a
  // copy would still point at the original's pixels.
  img.image.pixels = img.rgb.data();
  img.image.stride = uint32_t(width) * 4;
  return img;
}

// ---------------------------------------------------------------------------
// The service table.

struct PanelHost::Services {
  // Needs a loaded module, since g_host is null otherwise; trap tests for that before it calls
  // this.
  static PanelHost& host() { return *g_host; }

  // Services record themselves before doing their work, so the trace shows a call ahead of any
  // calls it leads to.
  static void call(const char* name, std::vector<uint32_t> args, uint32_t var_id = 0) {
    BoundaryCall c;
    c.direction = BoundaryCall::MODULE_TO_HOST;
    c.name = name;
    c.args = std::move(args);
    c.var_id = var_id;
    host().record(std::move(c));
  }

  // A service must never let a C++ exception reach module frames: it
  // records the failure and returns, and the routine's caller reports it.
  // The watchdog names the service while it runs.
  template <typename F>
  static uint32_t guarded_service(const char* name, F&& body) {
    PanelHost& h = host();
    // The earlier name is put back at the end because services nest: an update can run a callback
    // that calls another service.
    const char* before = h.watch_->host_work(name);
    try {
      body();
    } catch (const std::exception& e) {
      // The module gets 0 whether or not the body failed; the failure shows only as a new entry in
      // faults_.
      h.fault(e.what());
    }
    h.watch_->host_work(before);
    return 0;
  }

  static uint32_t PANEL_CALL element_list_query(ELEMENT_HEADER* root) {
    call("element_list_query", {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_install(ELEMENT_HEADER* root, uint32_t value) {
    call("element_list_install", {word(root), value});
    return guarded_service("element_list_install", [&] { host().install_elements(root, value); });
  }
  static uint32_t PANEL_CALL element_list_initialize(ELEMENT_HEADER* root) {
    call("element_list_initialize", {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_update(ELEMENT_HEADER* root) {
    call("element_list_update", {word(root)});
    return guarded_service("element_list_update", [&] { host().update_elements(root); });
  }
  static uint32_t PANEL_CALL element_list_generate(ELEMENT_HEADER* root, uint32_t phase) {
    call("element_list_generate", {word(root), phase});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_plot(ELEMENT_HEADER* root) {
    call("element_list_plot", {word(root)});
    return guarded_service("element_list_plot", [&] { host().plot_elements(root); });
  }
  static uint32_t PANEL_CALL element_list_kill(ELEMENT_HEADER* root) {
    call("element_list_kill", {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size) {
    call("mouse_list_install", {word(rects), word(gauge), word(size)});
    host().mouse_rects_ = rects;
    host().mouse_size_ = size;
    return 0;
  }
  static uint32_t PANEL_CALL mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge) {
    call("mouse_list_register", {word(rects), word(gauge)});
    // Registering a list other than the installed one leaves the mouse unregistered, while
    // unregistering another list changes nothing.
    host().mouse_registered_ = rects == host().mouse_rects_;
    return 0;
  }
  static uint32_t PANEL_CALL mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* gauge) {
    call("mouse_list_unregister", {word(rects), word(gauge)});
    if (rects == host().mouse_rects_) host().mouse_registered_ = false;
    return 0;
  }
  static uint32_t PANEL_CALL trigger_key_event(uint32_t event_id, uint32_t value) {
    call("trigger_key_event", {event_id, value});
    return guarded_service("trigger_key_event", [&] { host().send_event(event_id, value); });
  }
  static uint32_t PANEL_CALL initialize_var(MODULE_VAR* var) {
    call("initialize_var", {word(var)}, var->id);
    // Unlike lookup_var this leaves var_old alone and remembers the pointer, which stays in
    // bound_vars_ until unload.
    host().bound_vars_.insert(var);
    var->var_value = host().var(var->id);
    return 0;
  }
  static uint32_t PANEL_CALL lookup_var(MODULE_VAR* var) {
    call("lookup_var", {word(var)}, var->id);
    // The old value must be saved before it is overwritten: with 1 stored and 3 in the host, the
    // module sees var_old 1 and var_value 3.
    var->var_old = var->var_value;
    var->var_value = host().var(var->id);
    return 0;
  }

  // The module's one system import, redirected so a click is observed and
  // not heard.
  static int PANEL_CALL play_sound(const char* sound, void* module, uint32_t flags) {
    BoundaryCall c;
    c.direction = BoundaryCall::MODULE_TO_HOST;
    c.name = "PlaySoundA";
    c.args = {word(sound), word(module), flags};
    // The text is taken only when the pointer lies in the module, and at most 260 characters of
    // it; otherwise the trace shows the bare pointer.
    if (sound && host().contains(sound)) c.text.assign(sound, strnlen(sound, 260));
    host().record(std::move(c));
    return 1;
  }

  // Positions the host does not serve. The caller's argument count is not
  // known, so returning would leave its stack off; the routine is abandoned.
  template <int N>
  static uint32_t PANEL_CALL trap() {
    // The table outlives any one host, so a trap can be reached when no host is set and there is
    // nowhere to record the call.
    if (!g_host) return 0;
    call(("position " + std::to_string(N)).c_str(), {});
    host().fault("illegal call to service position " + std::to_string(N));
    // The fault is recorded first because guard_abort does not return; the abandoned call itself
    // carries fault code 0 and no text.
    if (in_guarded_call()) guard_abort();
    return 0;
  }

  template <int... N>
  static void fill_traps(PANEL_SERVICE* table, std::integer_sequence<int, N...>) {
    ((table[N] = &trap<N>), ...);
  }

  // Builds one table, on first use, that every host shares. The union lets the same memory be
  // filled by position and then by service name.
  static PANELS* table() {
    static union {
      PANELS panels;
      PANEL_SERVICE entries[TABLE_SIZE];
    } t = [] {
      decltype(t) u;
      // Traps go into all 64 positions first and the served ones are overwritten after; the other
      // order would replace the services with traps.
      fill_traps(u.entries, std::make_integer_sequence<int, TABLE_SIZE>());
      PANELS& p = u.panels;
      p.element_list_query = element_list_query;
      p.element_list_install = element_list_install;
      p.element_list_initialize = element_list_initialize;
      p.element_list_update = element_list_update;
      p.element_list_generate = element_list_generate;
      p.element_list_plot = element_list_plot;
      p.element_list_kill = element_list_kill;
      p.mouse_list_install = mouse_list_install;
      p.mouse_list_register = mouse_list_register;
      p.mouse_list_unregister = mouse_list_unregister;
      p.trigger_key_event = trigger_key_event;
      p.initialize_var = initialize_var;
      p.lookup_var = lookup_var;
      return u;
    }();
    return &t.panels;
  }
};

// ---------------------------------------------------------------------------

uint32_t default_timeout_ms() { return g_default_timeout_ms.load(); }
void set_default_timeout_ms(uint32_t ms) { g_default_timeout_ms.store(ms); }

// The watchdog is created before any module can be loaded. Its hang callback drops g_host only if
// it still names this host, so another host's registration is left alone.
PanelHost::PanelHost(HostOptions options) : options_(std::move(options)) {
  watch_ =
      std::make_unique<CallWatch>(options_.timeout_ms,
                                  options_.on_hang_action == HostOptions::HangAction::SUSPEND_THREAD
                                      ? CallWatch::Action::SUSPEND_THREAD
                                      : CallWatch::Action::EXIT_PROCESS,
                                  [this](const std::string& message) {
                                    // The module stays as the stuck thread left it; the next host
                                    // may load another.
                                    if (g_host == this) g_host = nullptr;
                                    if (options_.on_hang) options_.on_hang(message);
                                  });
  // A built-in handler that toggles the variable: 0 becomes 1, and any other value becomes 0.
  on_event(0x10347, [this](uint32_t) { set_var(0x350, var(0x350) == 0.0 ? 1.0 : 0.0); });
}

// The event is logged whether or not a handler exists for it, so a click's effect can be checked
// from the log alone.
void PanelHost::send_event(uint32_t event_id, uint32_t value) {
  events_.push_back({event_id, value});
  auto handler = event_handlers_.find(event_id);
  if (handler != event_handlers_.end()) handler->second(value);
}

void PanelHost::set_failure(uint32_t key, bool active) {
  if (active) {
    failures_.insert(key);
  } else {
    failures_.erase(key);
  }
}

// Destructors must not throw, so whatever unload reports is dropped here.
PanelHost::~PanelHost() {
  try {
    unload();
  } catch (...) {
  }
}

PANELS* PanelHost::service_table() { return Services::table(); }

// A variable that was never set reads as 0, and reading it does not create it.
double PanelHost::var(uint32_t id) const {
  auto it = vars_.find(id);
  return it == vars_.end() ? 0.0 : it->second;
}

// Stamps the depth and lets on_call see the call before it is stored. A callback's result is not
// known yet at that point; it is written into the trace entry later.
void PanelHost::record(BoundaryCall call) {
  watch_->checkpoint();
  call.depth = depth_;
  if (options_.on_call) options_.on_call(call);
  trace_.push_back(std::move(call));
}

void PanelHost::fault(const std::string& what) { faults_.push_back(what); }

// Compares by subtraction so that an address near the top of memory cannot wrap round. In an image
// of 0x1000 bytes, a 0x10-byte object fits at offsets up to 0xFF0. A null pointer, or no loaded
// module, gives false.
bool PanelHost::contains(const void* p, size_t size) const {
  uintptr_t base = uintptr_t(module_), at = uintptr_t(p);
  return module_ && at >= base && size <= pe_.size_of_image &&
         at - base <= pe_.size_of_image - size;
}

ELEMENT_HEADER* PanelHost::root() const {
  return gauge_ && gauge_->elements_list ? gauge_->elements_list[0] : nullptr;
}

const ElementState* PanelHost::element_state(const ELEMENT_HEADER* e) const {
  for (const ElementState& s : elements_) {
    if (s.element == e) return &s;
  }
  return nullptr;
}

// Works from the file alone, so something that is not a gauge module is turned away before any of
// its code runs.
PeFile read_module_file(const std::string& path) {
  PeFile pe = read_pe_file(path);
  if (!pe.is_dll()) throw HostError(path + ": not a dynamic library");
  for (const char* name : {"Linkage", "ImportTable"}) {
    if (!pe.find_export(name))
      throw HostError(path + ": does not export " + name + "; not a gauge module");
  }
  return pe;
}

// The steps depend on each other: imports are loaded before the module, readability is proved
// before its records are followed, and the service table is in place before module_init runs. A
// failure after the module is mapped goes through the catch block, which resets the host and
// rethrows.
void PanelHost::load(const std::string& path) {
  if (module_) throw HostError("a module is already loaded");
  // The services have a single g_host to find their host by, so two loaded modules could not be
  // told apart.
  if (g_host) throw HostError("another panel host has a module loaded");
  pe_ = read_module_file(path);

  watch_->set_module(path);
  load_imports();
  const char* outer = watch_->enter("library_entry");
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Read at once, because the watchdog calls that follow could replace the thread's last error.
  DWORD error = GetLastError();
  watch_->leave(outer);
  watch_->checkpoint();  // a load the watchdog gave up on goes no further
  if (!module) {
    free_imports();
    throw HostError(path + ": the system could not load it: " + system_message(error));
  }
  module_ = module;
  path_ = path;
  // Set before module_init, whose service calls already need the host.
  g_host = this;
  watch_->set_image(uintptr_t(module), pe_.size_of_image);
  try {
    require_readable();
    linkage_ = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(module, "Linkage"));
    import_table_ = reinterpret_cast<IMPORT_TABLE*>(GetProcAddress(module, "ImportTable"));
    if (!linkage_ || !import_table_ || !contains(linkage_, sizeof(GAUGESLINKAGE)) ||
        !contains(import_table_, sizeof(IMPORT_ENTRY)))
      throw HostError(path + ": Linkage or ImportTable does not resolve inside the module");
    redirect_sound();

    // Walk the import list for the entry naming the panel services.
    IMPORT_ENTRY* panels_entry = nullptr;
    // The list ends at an entry with id 0; the contains test also stops the walk at the end of the
    // image if that entry never comes.
    for (IMPORT_ENTRY* e = &import_table_->panels; contains(e, sizeof *e) && e->id; ++e) {
      if (e->id == IMPORT_ID_PANELS) {
        panels_entry = e;
        break;
      }
    }
    if (!panels_entry)
      throw HostError(path + ": ImportTable has no entry for the panel services (id 0x0f)");
    if (options_.fill_import_table) panels_entry->table = service_table();

    GAUGEHDR** gauges = linkage_->gauge_table;
    if (!contains(gauges, sizeof *gauges) || !gauges[0])
      throw HostError(path + ": Linkage lists no gauge");
    // Just the part of the header before host_words has to lie inside the module.
    if (!contains(gauges[0], offsetof(GAUGEHDR, host_words)))
      throw HostError(path + ": Linkage's first gauge lies outside the module");
    gauge_ = gauges[0];
    if (gauge_->gauge_header_version != GAUGE_HEADER_VERSION)
      throw HostError(path + ": gauge header version " +
                      std::to_string(gauge_->gauge_header_version) + ", expected 610");
    if (linkage_->module_init) run_routine("module_init", (const void*)linkage_->module_init, {});
  } catch (...) {
    // After a hang a thread is still suspended in the module's code, so the module and its imports
    // stay mapped.
    if (!hung()) {
      free_library(module);
      free_imports();
    }
    watch_->set_image(0, 0);
    module_ = nullptr;
    g_host = nullptr;
    linkage_ = nullptr;
    import_table_ = nullptr;
    gauge_ = nullptr;
    throw;
  }
}

// Unloading runs the library's entry again for the detach, so it is timed under the same name as
// the load.
void PanelHost::free_library(void* module) {
  const char* outer = watch_->enter("library_entry");
  FreeLibrary(static_cast<HMODULE>(module));
  watch_->leave(outer);
}

// The system libraries the module imports, loaded by the host before the
// module: the limit on library_entry then covers mapping the module and
// running its entry, not the system's loading of WINMM.dll and all it pulls
// in, which on a busy machine takes far longer than any entry should. Each
// load is bound on its own and named if it does not finish. Only libraries
// the system finds in its own folder are loaded so: one lying beside the
// module is the module's own and is loaded, and timed, with it. A name the
// system does not find is left for the module's load to report.
void PanelHost::load_imports() {
  import_work_.clear();
  for (const PeImport& i : pe_.imports) {
    if (i.dll.empty() || i.dll.find_first_of("/\\:") != std::string::npos) continue;
    // All the texts are built before the first load, because enter_system is given a raw pointer
    // into them and growing the vector could move them.
    import_work_.push_back({i.dll, "loading " + i.dll + ", which it imports,"});
  }
  for (const ImportWork& work : import_work_) {
    const char* outer = watch_->enter_system(work.what.c_str());
    HMODULE h = LoadLibraryExA(work.dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    watch_->leave_system(outer);
    watch_->checkpoint();
    if (h) import_handles_.push_back(h);
  }
}

// After the module is gone: the host's own references to its imports, each
// bound as its load was, outside the module's limit.
void PanelHost::free_imports() {
  static const char* const what = "unloading the libraries it imports";
  // Releases in the reverse of the order they were loaded.
  for (auto it = import_handles_.rbegin(); it != import_handles_.rend(); ++it) {
    const char* outer = watch_->enter_system(what);
    FreeLibrary(static_cast<HMODULE>(*it));
    watch_->leave_system(outer);
  }
  import_handles_.clear();
}

// module_deinit runs first, while the services still have a host. The image range, imports and
// pointers are dropped only after the library is gone. Calling this with no module loaded does
// nothing.
void PanelHost::unload() {
  if (!module_) return;
  if (hung()) {
    // A thread is suspended inside the module: it stays loaded, for good.
    module_ = nullptr;
    return;
  }
  if (linkage_ && linkage_->module_deinit) {
    // A failing module_deinit must not keep the module loaded; its fault remains in faults_.
    try {
      run_routine("module_deinit", (const void*)linkage_->module_deinit, {});
    } catch (const HostError&) {
    }
  }
  // The image stays known while the system runs the library's detach, so a
  // detach that never returns is suspended in the module's own code.
  free_library(module_);
  watch_->set_image(0, 0);
  free_imports();
  module_ = nullptr;
  g_host = nullptr;
  linkage_ = nullptr;
  import_table_ = nullptr;
  gauge_ = nullptr;
  // The states hold pointers to elements inside the module, which are dangling once it is
  // unmapped.
  elements_.clear();
  mouse_rects_ = nullptr;
  mouse_size_ = nullptr;
  mouse_registered_ = false;
  bound_vars_.clear();
}

// The host reads the module's records from its own code, unguarded: every
// page of the image must be readable, as the loader maps a sound module.
void PanelHost::require_readable() const {
  const auto* base = static_cast<const uint8_t*>(module_);
  for (uint32_t at = 0; at < pe_.size_of_image;) {
    MEMORY_BASIC_INFORMATION m{};
    if (!VirtualQuery(base + at, &m, sizeof m)) break;
    // The low byte holds the access kind. PAGE_GUARD lies above it and is tested separately, since
    // touching a guard page raises an exception.
    DWORD protect = m.Protect & 0xFF;
    bool readable = m.State == MEM_COMMIT && !(m.Protect & PAGE_GUARD) &&
                    protect != PAGE_NOACCESS && protect != PAGE_EXECUTE;
    if (!readable)
      throw HostError(path_ + ": part of the module cannot be read once loaded (rva " + hex(at) +
                      "); a section's flags deny reading");
    // Advances by whole regions of equal protection: one that ends 0x3000 bytes past the base
    // makes the next query start at 0x3000.
    at = uint32_t(uintptr_t(m.BaseAddress) + m.RegionSize - uintptr_t(base));
  }
}

// Points the module's import of PlaySoundA at the host, through the import
// address table the loader filled.
void PanelHost::redirect_sound() {
  auto* base = static_cast<uint8_t*>(module_);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d) {
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), "winmm.dll") != 0) continue;
    // The two arrays run in parallel: one keeps the imported names, the other holds the addresses
    // the loader resolved, so both must advance together.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), "PlaySoundA") != 0) continue;
      DWORD old;
      // The address table may be mapped read-only, so the slot is opened for the write and then
      // given back its former protection.
      VirtualProtect(&slots->u1.Function, 4, PAGE_READWRITE, &old);
      slots->u1.Function = DWORD(uintptr_t(&Services::play_sound));
      VirtualProtect(&slots->u1.Function, 4, old, &old);
    }
  }
}

// The one path for calling a module's routine. It never throws for the module's failures: a
// refused, crashed or unbalanced call becomes an entry in faults_, and a refused one returns a
// result with completed false. Callers decide when to throw.
GuardResult PanelHost::guarded(const char* name, const void* fn, std::vector<uint32_t> args,
                               bool returns_double) {
  if (!contains(fn)) {
    fault(std::string(name) + " points outside the module (" + hex(word(fn)) + ")");
    GuardResult r;
    return r;
  }
  if (hung()) {
    fault(std::string(name) + " not called: the module did not return from an earlier call");
    return GuardResult();
  }
  ++depth_;
  const char* work = watch_->host_work(nullptr);  // the module's own time, from here
  const char* outer = watch_->enter(name);
  GuardResult r = guard_call(fn, args.data(), uint32_t(args.size()), returns_double);
  watch_->leave(outer);
  watch_->host_work(work);
  // guard_call returns here even for an abandoned call, so the depth comes back to where it was.
  --depth_;
  // Code 0 means guard_abort, whose caller in trap has already recorded the reason.
  if (!r.completed && r.fault_code) {
    fault(std::string(name) + " crashed: " + describe_fault(r.fault_code) + " at " +
          hex(r.fault_address));
  }
  // The call did finish, so its result is still returned, but a broken calling convention counts
  // as a fault.
  if (r.completed && !r.balanced) fault(std::string(name) + ": " + r.imbalance);
  return r;
}

// Also throws for faults recorded by services the routine called, since those could not throw
// through the module's frames.
void PanelHost::run_routine(const char* name, const void* fn, std::vector<uint32_t> args) {
  BoundaryCall c;
  c.direction = BoundaryCall::HOST_TO_MODULE;
  c.name = name;
  // Copied, because the arguments themselves are moved into the call below.
  c.args = args;
  record(std::move(c));
  if (!fn) return;  // a routine the gauge does not provide
  guarded(name, fn, std::move(args));
  if (faults_.size() > faults_seen_) {
    std::string first = faults_[faults_seen_];
    // Marks the whole batch as seen. With 3 faults seen and 5 recorded, faults_[3] is thrown and
    // the fifth stays only in the list.
    faults_seen_ = faults_.size();
    throw HostError(path_ + ": " + first);
  }
}

static void require_gauge(const GAUGEHDR* g) {
  if (!g) throw HostError("no module is loaded");
}

void PanelHost::query() {
  require_gauge(gauge_);
  run_routine("gauge_query", (const void*)gauge_->query_routine, {});
}
void PanelHost::install() { install(module_handle()); }
void PanelHost::install(uint32_t value) {
  require_gauge(gauge_);
  run_routine("gauge_install", (const void*)gauge_->install_routine, {value});
}
void PanelHost::initialize() {
  require_gauge(gauge_);
  run_routine("gauge_initialize", (const void*)gauge_->initialize_routine, {});
}
void PanelHost::update() {
  require_gauge(gauge_);
  run_routine("gauge_update", (const void*)gauge_->update_routine, {});
}
void PanelHost::generate(uint32_t phase) {
  require_gauge(gauge_);
  run_routine("gauge_generate", (const void*)gauge_->generate_routine, {phase});
}
void PanelHost::draw() {
  require_gauge(gauge_);
  run_routine("gauge_draw", (const void*)gauge_->draw_routine, {});
}
void PanelHost::kill() {
  require_gauge(gauge_);
  run_routine("gauge_kill", (const void*)gauge_->kill_routine, {});
}
void PanelHost::start() {
  query();
  install();
  initialize();
}
// One cycle in the gauge's order: refresh values, generate with phase 0, then draw. A HostError
// from one step skips the rest.
void PanelHost::frame() {
  update();
  generate(0);
  draw();
}

// The module gets the address of this function's own copy of the point, so anything it writes
// there does not reach the caller. A null routine is reported as lying outside the module.
int32_t PanelHost::call_mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags) {
  BoundaryCall c;
  c.direction = BoundaryCall::HOST_TO_MODULE;
  c.name = "mouse routine";
  PIXPOINT* at = &point;
  c.args = {word(at), flags};
  record(std::move(c));
  GuardResult r = guarded("mouse routine", (const void*)fn, {word(at), flags});
  if (faults_.size() > faults_seen_) {
    std::string first = faults_[faults_seen_];
    faults_seen_ = faults_.size();
    throw HostError(path_ + ": " + first);
  }
  return int32_t(r.value);
}

void PanelHost::throw_new_fault() {
  if (faults_.size() <= faults_seen_) return;
  std::string first = faults_[faults_seen_];
  faults_seen_ = faults_.size();
  throw HostError(path_ + ": " + first);
}

double PanelHost::call_value_callback(MODULE_VAR_CB fn, MODULE_VAR* var) {
  BoundaryCall c;
  c.direction = BoundaryCall::HOST_TO_MODULE;
  c.name = "icon value callback";
  c.args = {word(var)};
  c.var_id = var->id;
  // Kept as an index, not a reference: service calls made by the callback append to trace_ and may
  // move its entries.
  size_t at = trace_.size();
  record(std::move(c));
  GuardResult r = guarded("icon value callback", (const void*)fn, {word(var)}, true);
  throw_new_fault();
  trace_[at].result = r.double_value;
  return r.double_value;
}

// Calls the entry routine directly with the given reason, apart from the calls the system makes on
// load and unload.
uint32_t PanelHost::call_entry(uint32_t reason, uint32_t reserved) {
  if (!module_) throw HostError("no module is loaded");
  if (!pe_.entry_rva) throw HostError(path_ + ": the module has no entry routine");
  const void* fn = static_cast<const uint8_t*>(module_) + pe_.entry_rva;
  std::vector<uint32_t> args = {module_handle(), reason, reserved};
  BoundaryCall c;
  c.direction = BoundaryCall::HOST_TO_MODULE;
  c.name = "library entry";
  c.args = args;
  record(std::move(c));
  GuardResult r = guarded("library entry", fn, std::move(args));
  throw_new_fault();
  return r.value;
}

// ---------------------------------------------------------------------------
// Elements.

// The chain in drawing order: each element, then its next-element list.
std::vector<ELEMENT_HEADER*> PanelHost::walk_chain(ELEMENT_HEADER* root) {
  std::vector<ELEMENT_HEADER*> order;
  std::set<ELEMENT_HEADER*> seen;
  std::function<void(ELEMENT_HEADER*)> visit = [&](ELEMENT_HEADER* e) {
    // This also rejects a null root, which contains reports as outside.
    if (!contains(e, sizeof *e)) throw HostError("an element lies outside the module");
    // An element reached by two different paths is refused as well, not just a true cycle.
    if (!seen.insert(e).second) throw HostError("the element chain loops");
    if (order.size() >= 256) throw HostError("the element chain has more than 256 elements");
    order.push_back(e);
    if (!e->next_element) return;
    // Each child's own chain is finished before the next sibling: A listing B and C, with B
    // listing D, gives A, B, D, C.
    for (ELEMENT_HEADER** next = e->next_element; contains(next, sizeof *next) && *next; ++next)
      visit(*next);
  };
  visit(root);
  return order;
}

std::unique_ptr<HostImage> PanelHost::build_image(uint32_t resource_id) {
  HMODULE module = static_cast<HMODULE>(module_);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resource_id), MAKEINTRESOURCEA(2));
  if (!found) throw HostError("missing bitmap resource " + hex(resource_id));
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  DWORD size = SizeofResource(module, found);
  if (!bytes) throw HostError("cannot load bitmap resource " + hex(resource_id));
  // The resource bytes are copied into a vector first, so the image does not depend on the
  // module's memory.
  return std::make_unique<HostImage>(decode_bitmap({bytes, bytes + size}, resource_id));
}

// Builds every element's images from the module's bitmaps. The install
// value is the module handle the images come from; a host passes its own
// handle of the module, and this host loads from the module it loaded.
void PanelHost::install_elements(ELEMENT_HEADER* root, uint32_t value) {
  (void)value;
  // Frees the images of an earlier install, so each install starts from nothing.
  elements_.clear();
  canvas_ = Frame();
  std::vector<uint32_t> bitmap_ids = pe_.resource_ids(2);
  for (ELEMENT_HEADER* e : walk_chain(root)) {
    ElementState state;
    state.element = e;
    switch (e->element_type) {
      case ELEMENT_TYPE_STATIC_IMAGE: {
        state.images.push_back(build_image(e->resource_id));
        // The module keeps this address. It stays valid when the state moves into elements_
        // because the image sits on the heap behind a unique_ptr.
        reinterpret_cast<ELEMENT_STATIC_IMAGE*>(e)->image_data.final = &state.images[0]->image;
        break;
      }
      case ELEMENT_TYPE_ICON: {
        // Icon i is the i-th bitmap in ascending id order from the base id.
        auto* icon = reinterpret_cast<ELEMENT_ICON*>(e);
        if (!contains(icon, sizeof *icon))
          throw HostError("an icon element lies outside the module");
        size_t base = 0;
        while (base < bitmap_ids.size() && bitmap_ids[base] < e->resource_id) ++base;
        // The base id itself must exist; the next higher id is not taken in its place.
        if (base == bitmap_ids.size() || bitmap_ids[base] != e->resource_id)
          throw HostError("missing bitmap resource " + hex(e->resource_id));
        if (icon->picture_count > 64) throw HostError("an icon element has more than 64 icons");
        for (uint32_t i = 0; i < icon->picture_count; ++i) {
          if (base + i >= bitmap_ids.size())
            throw HostError("missing bitmap resource for icon " + std::to_string(i) + " of " +
                            hex(e->resource_id));
          // With bitmaps 0x10, 0x12 and 0x15, a base of 0x12 and two pictures, the icons are 0x12
          // and 0x15: gaps in the ids are skipped.
          state.images.push_back(build_image(bitmap_ids[base + i]));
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

// Refreshes the chain: icons look up their variable and ask their value
// callback which icon to show.
void PanelHost::update_elements(ELEMENT_HEADER* root) {
  (void)root;
  for (ElementState& s : elements_) {
    // Copied so that drawing can go by the flags as they were at this update, whatever the module
    // changes afterwards.
    s.flags_at_update = s.element->image_flags;
    s.updated = true;
    if (s.element->element_type != ELEMENT_TYPE_ICON) continue;
    auto* icon = reinterpret_cast<ELEMENT_ICON*>(s.element);
    icon->source_var.var_old = icon->source_var.var_value;
    icon->source_var.var_value = var(icon->source_var.id);
    // Cleared before the callback, so an icon with no callback, a failed one or a result out of
    // range shows nothing.
    s.current_icon = -1;
    if (!icon->source_fn) continue;
    BoundaryCall c;
    c.direction = BoundaryCall::HOST_TO_MODULE;
    c.name = "icon value callback";
    c.args = {word(&icon->source_var)};
    c.var_id = icon->source_var.id;
    size_t at = trace_.size();
    record(std::move(c));
    GuardResult r = guarded("icon value callback", (const void*)icon->source_fn,
                            {word(&icon->source_var)}, true);
    // Ends the refresh, leaving later elements as they were. The fault is not thrown here because
    // this runs inside a service; the routine's caller reports it.
    if (!r.completed) return;
    s.icon_value = r.double_value;
    trace_[at].result = r.double_value;
    // With 3 images, 2.7 selects icon 2, while 3.0 and -1 select none. NaN fails both comparisons,
    // so it never reaches the conversion to int.
    if (icon->switch_type == ICON_SWITCH_TYPE_SET_CUR_ICON && r.double_value >= 0 &&
        r.double_value < double(s.images.size())) {
      s.current_icon = int(r.double_value);
    }
  }
}

}  // namespace panelhost

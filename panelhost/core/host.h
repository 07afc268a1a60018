// The panel host: loads a gauge module, hands it a service table, drives
// its gauge through its life and records every call across the boundary.
//
// One host serves one module at a time, from one thread; the services the
// module calls find the host through a process-wide pointer, so at most one
// PanelHost may be loaded at any moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame.h"
#include "guard.h"
#include "host/panel.h"
#include "host_error.h"
#include "pe_file.h"
#include "watchdog.h"

namespace panelhost {

// One call across the boundary, in either direction.
struct BoundaryCall {
  enum Direction : uint8_t { HOST_TO_MODULE, MODULE_TO_HOST };
  Direction direction = HOST_TO_MODULE;
  std::string name;            // routine or service name; "position N" for a trap
  std::vector<uint32_t> args;  // the raw 32-bit argument words
  uint32_t var_id = 0;         // for the variable services and the value callback
  std::string text;            // a string argument (PlaySoundA's sound), if any
  double result = 0;           // the value callback's result
  int depth = 0;               // nesting: a service called from a routine is one deeper

  std::string describe() const;
};

// An image the host built from one bitmap resource.
struct HostImage {
  uint32_t resource_id = 0;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, top row first
  IMAGE image{};              // what the module sees; dim is the pixel size

  uint32_t pixel(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// The host's own state for one element of the chain.
struct ElementState {
  ELEMENT_HEADER* element = nullptr;
  std::vector<std::unique_ptr<HostImage>> images;  // one, or one per icon
  int current_icon = -1;                           // icons: chosen at the last update; -1 none
  double icon_value = 0;                           // icons: the callback's last result
  uint32_t flags_at_update = 0;                    // image flags as the last update saw them
  bool updated = false;
  // Erase: where the element was last drawn and what lay under it.
  bool drawn = false;
  PIXPOINT drawn_at{};
  Frame under;
};

// Decodes an 8-bit uncompressed DIB (a bitmap resource) into an image.
HostImage decode_bitmap(const std::vector<uint8_t>& dib, uint32_t resource_id);

// Reads a file as the host does before it asks the system to load it: a
// Windows library exporting Linkage and ImportTable. Throws HostError naming
// the path when it is not one.
PeFile read_module_file(const std::string& path);

// The watchdog's limit a HostOptions starts with: 2000 ms unless the
// program sets another (the --timeout option); 0 for no limit.
uint32_t default_timeout_ms();
void set_default_timeout_ms(uint32_t ms);

struct HostOptions {
  // False leaves ImportTable's service pointer null, as a broken host would.
  bool fill_import_table = true;
  // Called for each boundary call as it happens (the --trace output).
  std::function<void(const BoundaryCall&)> on_call;
  // The watchdog: the longest a call into the module (a lifecycle routine,
  // the value callback, a mouse routine, the library entry during load) may
  // run, in milliseconds; 0 for no limit.
  uint32_t timeout_ms = default_timeout_ms();
  // What the watchdog does when a call overruns. EXIT_PROCESS prints
  // "panelhost: MODULE: ROUTINE did not return within N ms" on stderr and
  // ends the process with exit code 1 at once (the module's thread cannot be
  // unwound). SUSPEND_THREAD suspends the thread running the call, for good,
  // and calls on_hang from the watchdog's thread; the host is then unusable
  // and is abandoned without unloading, and a caller that keeps its module
  // calls on a thread of their own (the viewer) goes on with a new host.
  // The message is "MODULE: ROUTINE did not return within N ms". ROUTINE
  // is the innermost call then running: gauge_draw, "icon value callback",
  // "mouse routine", library_entry (load and unload), module_init...
  // A hang in library_entry leaves the system's loader lock held: in that
  // process no library can be loaded again.
  enum class HangAction { EXIT_PROCESS, SUSPEND_THREAD } on_hang_action = HangAction::EXIT_PROCESS;
  std::function<void(const std::string& message)> on_hang;
};

class PanelHost {
 public:
  explicit PanelHost(HostOptions options = {});
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Loads a module, resolves Linkage and ImportTable, fills the service
  // table, finds the first gauge and checks its header version.
  void load(const std::string& path);
  void unload();
  bool loaded() const { return module_ != nullptr; }
  // True once the watchdog has suspended a call of this host's: the host
  // makes no more calls into the module, and unload leaves it loaded.
  bool hung() const { return watch_->fired(); }

  // The gauge's life. Each runs one routine (guarded) and throws HostError
  // when the routine faulted: an illegal call, an unbalanced stack, a crash
  // or a service that could not do its work (a missing bitmap).
  void query();
  void install();  // with the module's own handle, as the host does
  void install(uint32_t value);
  void initialize();
  void update();
  void generate(uint32_t phase);
  void draw();
  void kill();
  void start();  // query, install, initialize
  void frame();  // update, generate(0), draw

  // Host variables, by id. Unknown ids read as 0.
  void set_var(uint32_t id, double value) { vars_[id] = value; }
  double var(uint32_t id) const;
  const std::map<uint32_t, double>& vars() const { return vars_; }

  // What crossed the boundary, in order, and what went wrong.
  const std::vector<BoundaryCall>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  const std::vector<std::string>& faults() const { return faults_; }

  // The module as loaded.
  const std::string& path() const { return path_; }
  const PeFile& pe() const { return pe_; }
  uint32_t module_handle() const { return uint32_t(uintptr_t(module_)); }
  GAUGESLINKAGE* linkage() const { return linkage_; }
  IMPORT_TABLE* import_table() const { return import_table_; }
  GAUGEHDR* gauge() const { return gauge_; }
  ELEMENT_HEADER* root() const;
  PANELS* service_table();
  bool contains(const void* p, size_t size = 1) const;

  // Element state after install, in chain order.
  const std::vector<ElementState>& elements() const { return elements_; }
  const ElementState* element_state(const ELEMENT_HEADER* e) const;

  // The mouse list as handed over by mouse_list_install.
  MOUSERECT* mouse_rects() const { return mouse_rects_; }
  const PIXPOINT* mouse_size() const { return mouse_size_; }
  bool mouse_registered() const { return mouse_registered_; }
  // Calls a region's mouse routine (guarded); throws on a fault.
  int32_t call_mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags);
  // Calls an icon's value callback (guarded) with a variable record, as an
  // element refresh does; throws on a fault.
  double call_value_callback(MODULE_VAR_CB fn, MODULE_VAR* var);
  // Calls the library's entry routine (guarded) as the system does, with
  // the module's handle, a reason and the reserved word; throws on a fault,
  // and when the module has no entry routine.
  uint32_t call_entry(uint32_t reason, uint32_t reserved);

  // A click, as a pilot makes it (mouse.cpp). `point` is in pixels of the
  // gauge as drawn at `scale` and is mapped back to background pixels. The
  // first registered child region under it, if its flags take the button,
  // has its routine called or, naming a key event, has that event sent.
  enum class MouseButton { LEFT, RIGHT, MIDDLE };
  struct ClickResult {
    enum Action { NOTHING, ROUTINE, EVENT } action = NOTHING;
    PIXPOINT point{};       // in background pixels
    int region = -1;        // index in the mouse list of the region under the point; -1 none
    uint32_t event_id = 0;  // EVENT: the event sent
  };
  ClickResult click(PIXPOINT point, MouseButton button = MouseButton::LEFT, int scale = 1);

  // Key events sent by the module or on its behalf, and what they do here.
  // By default 0x10347 toggles variable 0x350 between 0 and 1; other events
  // are recorded and do nothing more.
  using EventHandler = std::function<void(uint32_t value)>;
  void on_event(uint32_t event_id, EventHandler handler) { event_handlers_[event_id] = handler; }
  // Performs an event as trigger_key_event does, and logs it in events().
  // The host uses it for regions that name an event.
  struct SentEvent {
    uint32_t id;
    uint32_t value;
  };
  void send_event(uint32_t event_id, uint32_t value);
  const std::vector<SentEvent>& events() const { return events_; }
  void clear_events() { events_.clear(); }

  // Failures (by key, such as FAIL_SYSTEM_ELECTRICAL_PANELS) and lighting.
  void set_failure(uint32_t key, bool active);
  bool failure_active(uint32_t key) const { return failures_.count(key) != 0; }
  const std::set<uint32_t>& failures() const { return failures_; }
  void set_night(bool night) { night_ = night; }
  bool night() const { return night_; }

  // What element_list_plot drew last (render.cpp). The canvas persists
  // between plots, as a host's does, so erase has something to restore.
  const Frame& canvas() const { return canvas_; }

  // Services, as the module reaches them (public for the service table).
  struct Services;

 private:
  void record(BoundaryCall call);
  void fault(const std::string& what);
  void free_library(void* module);
  void require_readable() const;
  void run_routine(const char* name, const void* fn, std::vector<uint32_t> args);
  void throw_new_fault();
  GuardResult guarded(const char* name, const void* fn, std::vector<uint32_t> args,
                      bool returns_double = false);
  void redirect_sound();
  std::vector<ELEMENT_HEADER*> walk_chain(ELEMENT_HEADER* root);
  std::unique_ptr<HostImage> build_image(uint32_t resource_id);
  void install_elements(ELEMENT_HEADER* root, uint32_t value);
  void update_elements(ELEMENT_HEADER* root);
  void plot_elements(ELEMENT_HEADER* root);
  void draw_element(ElementState& state);

  HostOptions options_;
  std::unique_ptr<CallWatch> watch_;
  std::string path_;
  PeFile pe_;
  void* module_ = nullptr;
  GAUGESLINKAGE* linkage_ = nullptr;
  IMPORT_TABLE* import_table_ = nullptr;
  GAUGEHDR* gauge_ = nullptr;
  std::map<uint32_t, double> vars_;
  std::set<const MODULE_VAR*> bound_vars_;
  std::vector<BoundaryCall> trace_;
  std::vector<std::string> faults_;
  size_t faults_seen_ = 0;
  int depth_ = 0;
  std::vector<ElementState> elements_;
  MOUSERECT* mouse_rects_ = nullptr;
  PIXPOINT* mouse_size_ = nullptr;
  bool mouse_registered_ = false;
  std::map<uint32_t, EventHandler> event_handlers_;
  std::vector<SentEvent> events_;
  std::set<uint32_t> failures_;
  bool night_ = false;
  Frame canvas_;
};

}  // namespace panelhost

// The panel host: loads a gauge module, hands it a service table, drives
// its gauge through its life and records every call across the boundary.
// It is thin: the module as loaded is a ModuleImage (module_image.h), every
// call into it goes through ModuleCalls (module_call.h), the services are
// services.cpp's, and the elements, canvas and mouse list are the Panel's
// (panel.h). The host owns the panel's state: variables, failures, lighting.
//
// One host serves one module at a time, from one thread; the services the
// module calls find the host through a pointer of that thread (services.h),
// so at most one PanelHost may be loaded on a thread at any moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calls.h"
#include "drawn_size.h"
#include "host/panel.h"
#include "module_call.h"
#include "module_image.h"
#include "gauge_panel.h"
#include "support/frame.h"
#include "support/host_error.h"
#include "support/pe_file.h"

namespace panelhost {

// The watchdog's limit unless the user gives another (--timeout).
constexpr uint32_t DEFAULT_TIMEOUT_MS = 2000;

struct HostOptions {
  // The gauge of the module's Linkage list the host runs, by its name; the
  // first when empty. A name the module has no gauge of makes load throw
  // CommandError listing the names it has.
  std::string gauge;
  // False leaves ImportTable's service pointer null, as a broken host would.
  bool fill_import_table = true;
  // Called for each boundary call as it happens (the --trace output).
  std::function<void(const BoundaryCall&)> on_call;
  // Called inside element_list_install, element_list_update and
  // mouse_list_install, with the service, once it has read the module's
  // records: what it read is then in elements() (the chain; each element's
  // flags and icon at the update) and mouse_size_at_install().
  std::function<void(Call service)> on_read;
  // The watchdog: the longest a call into the module (a lifecycle routine,
  // the value callback, a mouse routine, the library entry during load) may
  // run, in milliseconds of its own running time (the thread's processor
  // time, less the host's services' share); 0 for no limit. A call that
  // blocks is bound by the clock at CallWatch::wall_bound_ms of it. The
  // system libraries the module imports are loaded by the host before it,
  // under a bound of their own (CallWatch::SYSTEM_WORK_MS), so this limit
  // is the module's alone.
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;
  // What the watchdog does when a call overruns. EXIT_PROCESS calls on_hang
  // from the watchdog's thread, prints "panelhost: MODULE: ROUTINE did not
  // return within N ms" on stderr and ends the process with exit code 1 at
  // once (the module's thread cannot be unwound): on_hang is the process's
  // last word, for a child to hand its parent the fault as a value. It must
  // not wait for the stuck thread. SUSPEND_THREAD suspends the thread running
  // the call, for good, and calls on_hang from the watchdog's thread; the
  // host is then unusable and is abandoned without unloading, and a caller
  // that keeps its module calls on a thread of their own (the viewer) goes
  // on with a new host.
  // The message is "MODULE: ROUTINE did not return within N ms", or for the
  // clock's bound "... within W ms while blocked" or "... within W ms
  // (running the host's SERVICE)". ROUTINE
  // is the innermost call then running: gauge_draw, "icon value callback",
  // "mouse routine", library_entry (load and unload), module_init...
  // A hang in library_entry leaves the system's loader lock held: in that
  // process no library can be loaded again.
  // The fault's detail holds the message and its call the routine; the
  // system's own work for the module that did not finish within its bound
  // ("loading WINMM.dll, which it imports, did not finish within 60000 ms")
  // is a HANG of Call::SYSTEM_WORK, no fault of the module's.
  enum class HangAction { EXIT_PROCESS, SUSPEND_THREAD } on_hang_action = HangAction::EXIT_PROCESS;
  std::function<void(const Fault& hang)> on_hang;
};

class PanelHost {
 public:
  explicit PanelHost(HostOptions options = {});
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Loads a module, resolves Linkage and ImportTable, fills the service
  // table, finds the gauge the options name (the first unless they name
  // one) and checks its header version.
  void load(const std::string& path);
  void unload();
  bool loaded() const { return image_.loaded(); }
  // True once the watchdog has suspended a call of this host's: the host
  // makes no more calls into the module, and unload leaves it loaded.
  bool hung() const { return calls_.hung(); }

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

  // What crossed the boundary, in order, and what went wrong. A reader
  // keeps a mark (trace().mark()) and reads since it; the trace keeps the
  // latest TRACE_KEPT calls.
  static constexpr size_t TRACE_KEPT = ModuleCalls::TRACE_KEPT;
  const Log<BoundaryCall>& trace() const { return calls_.trace(); }
  const std::vector<Fault>& faults() const { return calls_.faults(); }

  // The module as loaded.
  const ModuleImage& image() const { return image_; }
  const std::string& path() const { return image_.path(); }
  const PeFile& pe() const { return image_.pe(); }
  uint32_t module_handle() const { return image_.handle_word(); }
  GAUGESLINKAGE* linkage() const { return image_.linkage(); }
  IMPORT_TABLE* import_table() const { return image_.import_table(); }
  // ImportTable's entry for the panel services, found once at load.
  IMPORT_ENTRY* panels_entry() const { return image_.panels_entry(); }
  GAUGEHDR* gauge() const { return image_.gauge(); }
  // Every gauge of Linkage's list, and the name of the one this host runs.
  const std::vector<GaugeEntry>& gauges() const { return image_.gauges(); }
  const std::string& gauge_name() const { return image_.gauges()[image_.gauge_index()].name; }
  ELEMENT_HEADER* root() const;
  PANELS* service_table();
  bool contains(const void* p, size_t size = 1) const { return image_.contains(p, size); }
  // The module's text at `p`, as UTF-8 (ModuleImage::text_at).
  std::optional<std::string> text_at(const char* p, size_t most = 256) const {
    return image_.text_at(p, most);
  }

  // Names for the words the host knows in a call's arguments, for
  // describe(): "root" (the chain's root, to an element-list service),
  // "gauge" (the header, to a mouse-list service), "rects" (the mouse list,
  // or `rects`, first) and "size" (its size, third).
  ArgNamer arg_names(uint32_t rects = 0) const;

  // Element state after install, in chain order.
  const std::vector<ElementState>& elements() const { return panel_.elements(); }
  const ElementState* element_state(const ELEMENT_HEADER* e) const {
    return panel_.element_state(e);
  }

  // The mouse list as handed over by mouse_list_install.
  MOUSERECT* mouse_rects() const { return panel_.mouse_rects(); }
  const PIXPOINT* mouse_size() const { return panel_.mouse_size(); }
  // The size as mouse_list_install read it, which bounds clicks; null for
  // none it could read.
  const PIXPOINT* mouse_size_at_install() const { return panel_.mouse_size_at_install(); }
  bool mouse_registered() const { return panel_.mouse_registered(); }
  // The installed mouse list's records, read once per call.
  MouseList mouse_list() const { return read_mouse_list(panel_.mouse_rects(), image_); }
  // An element's failure list and next-element list, as read_failure_list
  // and read_next_list read them.
  FailureList failure_list(const ELEMENT_HEADER* e) const {
    return read_failure_list(e->failure, image_);
  }
  NextList next_list(const ELEMENT_HEADER* e) const {
    return read_next_list(e->next_element, image_);
  }
  // Calls a region's mouse routine (guarded); throws ModuleFault on a fault.
  int32_t call_mouse_routine(MOUSE_FUNCTION fn, PIXPOINT point, uint32_t flags);
  // Calls an icon's value callback (guarded) with a variable record, as an
  // element refresh does; throws on a fault.
  double call_value_callback(MODULE_VAR_CB fn, MODULE_VAR* var);
  // Calls the library's entry routine (guarded) as the system does, with
  // the module's handle, a reason and the reserved word; throws on a fault,
  // and when the module has no entry routine.
  uint32_t call_entry(uint32_t reason, uint32_t reserved);

  // A click, as a pilot makes it (mouse.cpp). `point` is in pixels of the
  // gauge as drawn at `drawn_at` (of the canvas, for a size in pixels) and is
  // mapped back to background pixels as the drawing maps them. The
  // first registered child region under it, if its flags take the button,
  // has its routine called or, naming a key event, has that event sent.
  enum class MouseButton { LEFT, RIGHT, MIDDLE };
  struct ClickResult {
    enum Action { NOTHING, ROUTINE, EVENT } action = NOTHING;
    PIXPOINT point{};       // in background pixels
    int region = -1;        // index in the mouse list of the region under the point; -1 none
    uint32_t event_id = 0;  // EVENT: the event sent
  };
  ClickResult click(PIXPOINT point, MouseButton button = MouseButton::LEFT,
                    DrawnSize drawn_at = {});

  // Key events sent by the module or on its behalf, and what they do here.
  // A host starts with the simulator's rules (model/simulator.h); other
  // events are recorded and do nothing more.
  using EventHandler = std::function<void(uint32_t value)>;
  void on_event(uint32_t event_id, EventHandler handler) { event_handlers_[event_id] = handler; }
  // Performs an event as trigger_key_event does, and logs it in events().
  // The host uses it for regions that name an event.
  struct SentEvent {
    uint32_t id;
    uint32_t value;
  };
  void send_event(uint32_t event_id, uint32_t value);
  const Log<SentEvent>& events() const { return events_; }

  // Failures (by key, such as FAIL_SYSTEM_ELECTRICAL_PANELS) and lighting.
  void set_failure(uint32_t key, bool active);
  bool failure_active(uint32_t key) const { return failures_.count(key) != 0; }
  const std::set<uint32_t>& failures() const { return failures_; }
  void set_night(bool night) { night_ = night; }
  bool night() const { return night_; }

  // What element_list_plot drew last (panel.cpp). The canvas persists
  // between plots, as a host's does, so erase has something to restore.
  const Frame& canvas() const { return panel_.canvas(); }

  // Services, as the module reaches them (public for the service table).
  struct Services;

 private:
  // A lifecycle routine of the gauge header: optional, and throws on a fault.
  const void* lifecycle_routine(Call which) const;
  void routine(Call which, std::vector<uint32_t> args);

  HostOptions options_;
  ModuleImage image_;
  ModuleCalls calls_;
  Panel panel_;
  std::map<uint32_t, double> vars_;
  std::set<const MODULE_VAR*> bound_vars_;
  std::map<uint32_t, EventHandler> event_handlers_;
  Log<SentEvent> events_{ModuleCalls::TRACE_KEPT};
  std::set<uint32_t> failures_;
  bool night_ = false;
};

// The names of the gauges of a module's Linkage list, in order, from a host
// that loads it (with `options`, their gauge ignored) and unloads it again.
// Throws as load does.
std::vector<std::string> gauge_names(const std::string& module, HostOptions options);

// The elements of the static chain from the gauge's root, in drawing order,
// as the module's records link them (no install needed). Stops at anything
// that lies outside the module.
std::vector<ELEMENT_HEADER*> static_chain(const PanelHost& host);

// Whether the loaded gauge is our own (gauge::is_this_gauge): its name and
// its static chain as our records hold them.
bool hosts_this_gauge(const PanelHost& host);

// The first icon of the static chain whose record lies wholly in the
// module; null when there is none.
ELEMENT_ICON* first_static_icon(const PanelHost& host);

// The first icon element the host built; null before install or when the
// chain has none.
const ElementState* first_icon(const PanelHost& host);

}  // namespace panelhost

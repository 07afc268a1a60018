#include "services.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "guard.h"
#include "panel_host.h"

namespace panelhost {
namespace {

// The host the services serve on this thread, set while it has a module
// loaded. The services are called with the panel system's arguments alone,
// and no record the module hands over carries a word for the host: this
// pointer is the one way from a service to its host. Each thread has its
// own; a thread that runs several hosts' modules in turn (the live panel's
// window thread) sets it to the host of each piece of work it does.
thread_local PanelHost* g_host = nullptr;

uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

}  // namespace

struct PanelHost::Services {
  static PanelHost& host() { return *g_host; }

  static void call(Call which, std::vector<uint32_t> args, uint32_t var_id = 0) {
    BoundaryCall c;
    c.direction = BoundaryCall::MODULE_TO_HOST;
    c.call = which;
    c.args = std::move(args);
    c.var_id = var_id;
    host().calls_.record(std::move(c));
  }

  // A service's run, from its start to its return, is the host's work,
  // not the module's running time; the watchdog names it while it runs.
  struct HostWork {
    explicit HostWork(Call service)
        : watch(host().calls_.watch()), before(watch.host_work(call_name(service))) {}
    ~HostWork() { watch.host_work(before); }
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;
    CallWatch& watch;
    const char* before;
  };

  // What a service read of the module's records, for a reader of it.
  static void read(Call service) {
    if (host().options_.on_read) host().options_.on_read(service);
  }

  // A service must never let a C++ exception reach module frames: it
  // records the failure and returns, and the routine's caller reports it.
  template <typename F>
  static uint32_t guarded_service(F&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      host().calls_.service_failed(e.what());
    }
    return 0;
  }

  static uint32_t PANEL_CALL element_list_query(ELEMENT_HEADER* root) {
    HostWork work(Call::ELEMENT_LIST_QUERY);
    call(Call::ELEMENT_LIST_QUERY, {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_install(ELEMENT_HEADER* root, uint32_t value) {
    HostWork work(Call::ELEMENT_LIST_INSTALL);
    call(Call::ELEMENT_LIST_INSTALL, {word(root), value});
    return guarded_service([&] {
      host().panel_.install(root, host().image_);
      read(Call::ELEMENT_LIST_INSTALL);
    });
  }
  static uint32_t PANEL_CALL element_list_initialize(ELEMENT_HEADER* root) {
    HostWork work(Call::ELEMENT_LIST_INITIALIZE);
    call(Call::ELEMENT_LIST_INITIALIZE, {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_update(ELEMENT_HEADER* root) {
    HostWork work(Call::ELEMENT_LIST_UPDATE);
    call(Call::ELEMENT_LIST_UPDATE, {word(root)});
    return guarded_service([&] {
      PanelHost& h = host();
      h.panel_.update(h.calls_, [&h](uint32_t id) { return h.var(id); });
      read(Call::ELEMENT_LIST_UPDATE);
    });
  }
  static uint32_t PANEL_CALL element_list_generate(ELEMENT_HEADER* root, uint32_t phase) {
    HostWork work(Call::ELEMENT_LIST_GENERATE);
    call(Call::ELEMENT_LIST_GENERATE, {word(root), phase});
    return 0;
  }
  static uint32_t PANEL_CALL element_list_plot(ELEMENT_HEADER* root) {
    HostWork work(Call::ELEMENT_LIST_PLOT);
    call(Call::ELEMENT_LIST_PLOT, {word(root)});
    return guarded_service([&] {
      PanelHost& h = host();
      h.panel_.plot(root, h.image_, h.failures_, h.night_);
    });
  }
  static uint32_t PANEL_CALL element_list_kill(ELEMENT_HEADER* root) {
    HostWork work(Call::ELEMENT_LIST_KILL);
    call(Call::ELEMENT_LIST_KILL, {word(root)});
    return 0;
  }
  static uint32_t PANEL_CALL mouse_list_install(MOUSERECT* rects, GAUGEHDR* gauge, PIXPOINT* size) {
    HostWork work(Call::MOUSE_LIST_INSTALL);
    call(Call::MOUSE_LIST_INSTALL, {word(rects), word(gauge), word(size)});
    return guarded_service([&] {
      host().panel_.mouse_install(rects, size, host().image_);
      read(Call::MOUSE_LIST_INSTALL);
    });
  }
  static uint32_t PANEL_CALL mouse_list_register(MOUSERECT* rects, GAUGEHDR* gauge) {
    HostWork work(Call::MOUSE_LIST_REGISTER);
    call(Call::MOUSE_LIST_REGISTER, {word(rects), word(gauge)});
    host().panel_.mouse_register(rects);
    return 0;
  }
  static uint32_t PANEL_CALL mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* gauge) {
    HostWork work(Call::MOUSE_LIST_UNREGISTER);
    call(Call::MOUSE_LIST_UNREGISTER, {word(rects), word(gauge)});
    host().panel_.mouse_unregister(rects);
    return 0;
  }
  static uint32_t PANEL_CALL trigger_key_event(uint32_t event_id, uint32_t value) {
    HostWork work(Call::TRIGGER_KEY_EVENT);
    call(Call::TRIGGER_KEY_EVENT, {event_id, value});
    return guarded_service([&] { host().send_event(event_id, value); });
  }
  static uint32_t PANEL_CALL initialize_var(MODULE_VAR* var) {
    HostWork work(Call::INITIALIZE_VAR);
    call(Call::INITIALIZE_VAR, {word(var)}, var->id);
    host().bound_vars_.insert(var);
    var->var_value = host().var(var->id);
    return 0;
  }
  static uint32_t PANEL_CALL lookup_var(MODULE_VAR* var) {
    HostWork work(Call::LOOKUP_VAR);
    call(Call::LOOKUP_VAR, {word(var)}, var->id);
    var->var_old = var->var_value;
    var->var_value = host().var(var->id);
    return 0;
  }

  // The module's one system import, redirected so a click is observed and
  // not heard.
  static int PANEL_CALL play_sound(const char* sound, void* module, uint32_t flags) {
    HostWork work(Call::PLAY_SOUND);
    BoundaryCall c;
    c.direction = BoundaryCall::MODULE_TO_HOST;
    c.call = Call::PLAY_SOUND;
    c.args = {word(sound), word(module), flags};
    // As UTF-8, from the module's code page: what the trace and every
    // report show of it.
    if (std::optional<std::string> name = host().text_at(sound, 260)) c.text = *name;
    host().calls_.record(std::move(c));
    return 1;
  }

  // Positions the host does not serve. The caller's argument count is not
  // known, so returning would leave its stack off; the routine is abandoned.
  static void unserved(int position) {
    if (!g_host) return;
    BoundaryCall c;
    c.direction = BoundaryCall::MODULE_TO_HOST;
    c.call = Call::UNSERVED_POSITION;
    c.position = uint32_t(position);
    host().calls_.record(std::move(c));
    Fault f;
    f.kind = FaultKind::ILLEGAL_POSITION;
    f.position = uint32_t(position);
    host().calls_.fault(std::move(f));
    if (in_guarded_call()) guard_abort();
  }

  static PANELS* table() {
    static ServiceTable t = panelhost::service_table<Services, unserved>();
    return &t.panels;
  }
};

PANELS* host_service_table() { return PanelHost::Services::table(); }
void serve(PanelHost* host) { g_host = host; }
PanelHost* served_host() { return g_host; }
const void* host_play_sound() {
  return reinterpret_cast<const void*>(&PanelHost::Services::play_sound);
}

}  // namespace panelhost

// What crosses the boundary between the host and a module, as values: the
// calls either way, the faults a call can end in, and the log the host keeps
// of them. Each kind is named in one place, call_name and fault text below;
// everything else tells them apart by kind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/panel.h"
#include "support/host_error.h"

namespace panelhost {

// The routines the host calls in a module, and the services the module
// calls in the host.
enum class Call : uint8_t {
  // Host to module.
  MODULE_INIT,
  MODULE_DEINIT,
  GAUGE_QUERY,
  GAUGE_INSTALL,
  GAUGE_INITIALIZE,
  GAUGE_UPDATE,
  GAUGE_GENERATE,
  GAUGE_DRAW,
  GAUGE_KILL,
  ICON_VALUE_CALLBACK,
  MOUSE_ROUTINE,
  LIBRARY_ENTRY,         // called by the host as the system does (validate's entry check)
  SYSTEM_LIBRARY_ENTRY,  // run by the system's loader during load and unload
  SYSTEM_WORK,           // the host's or the system's work for the module (loading its imports)
  // Module to host.
  ELEMENT_LIST_QUERY,
  ELEMENT_LIST_INSTALL,
  ELEMENT_LIST_INITIALIZE,
  ELEMENT_LIST_UPDATE,
  ELEMENT_LIST_GENERATE,
  ELEMENT_LIST_PLOT,
  ELEMENT_LIST_KILL,
  MOUSE_LIST_INSTALL,
  MOUSE_LIST_REGISTER,
  MOUSE_LIST_UNREGISTER,
  TRIGGER_KEY_EVENT,
  INITIALIZE_VAR,
  LOOKUP_VAR,
  PLAY_SOUND,         // the module's one system import, PlaySoundA
  UNSERVED_POSITION,  // a service position the host does not serve
};

// "gauge_draw", "icon value callback", "lookup_var", "PlaySoundA"... A
// string that lives for the whole run (the watchdog keeps it).
const char* call_name(Call call);

// The call whose call_name() is this very string (the watchdog hands back
// the name it was given); SYSTEM_WORK for any other (CallWatch::enter_system
// names its work itself).
Call call_named(const char* name);

// The gauge header's routines, in the header's order: the call each is, and
// the name of its field, "query" for the query routine.
struct GaugeRoutine {
  Call call;
  const char* name;
};
inline constexpr GaugeRoutine GAUGE_ROUTINES[] = {
    {Call::GAUGE_QUERY, "query"},
    {Call::GAUGE_INSTALL, "install"},
    {Call::GAUGE_INITIALIZE, "initialize"},
    {Call::GAUGE_UPDATE, "update"},
    {Call::GAUGE_GENERATE, "generate"},
    {Call::GAUGE_DRAW, "draw"},
    {Call::GAUGE_KILL, "kill"},
};
// The header's routine for one of those calls; null for any other call.
const void* gauge_routine(const GAUGEHDR& header, Call call);

// The element-list and mouse-list services, which take the gauge's root or
// header first.
bool is_element_list_service(Call call);
bool is_mouse_list_service(Call call);
// The services that take a variable record.
bool is_variable_service(Call call);

// One call across the boundary, in either direction.
struct BoundaryCall {
  enum Direction : uint8_t { HOST_TO_MODULE, MODULE_TO_HOST };
  Direction direction = HOST_TO_MODULE;
  Call call = Call::GAUGE_QUERY;
  uint32_t position = 0;       // UNSERVED_POSITION: which
  std::vector<uint32_t> args;  // the raw 32-bit argument words
  uint32_t var_id = 0;         // for the variable services and the value callback
  std::string text;            // a string argument (PlaySoundA's sound), if any
  double result = 0;           // the value callback's result
  int depth = 0;               // nesting: a service called from a routine is one deeper

  bool is(Call c) const { return call == c; }
  bool from_module() const { return direction == MODULE_TO_HOST; }
};

// Names a call's argument word for a reader ("root", "rects", "the lamp's
// element"); empty to show the word as it is.
using ArgNamer = std::function<std::string(const BoundaryCall& call, size_t arg, uint32_t word)>;

// The one description of a call. TRACE, as --trace and the viewer show it:
// "  module -> host  lookup_var(0x6f2c1010) var 0x350", with its direction
// and nesting, and the value callback's result. SIGNATURE, compact, as
// checks, tests and diff compare calls: "lookup_var(var 0x350)" (or the
// record as `names` names it),
// "element_list_install(root, 0x10)", "PlaySoundA("sound\x.wav", 0x0,
// 0x20001)", with `names` naming the words it knows.
enum class CallText { TRACE, SIGNATURE };
std::string describe(const BoundaryCall& call, CallText style = CallText::TRACE,
                     const ArgNamer& names = {});

// How a call into a module can go wrong.
enum class FaultKind : uint8_t {
  CRASH,             // a hardware fault in the module's code
  OUTSIDE_MODULE,    // the routine's address lies outside the module
  ILLEGAL_POSITION,  // the module called a service position the host does not serve
  UNBALANCED_STACK,  // the stack pointer or a callee-saved register not kept
  HANG,              // the call did not return within the watchdog's limit
  NOT_CALLED,        // the module did not return from an earlier call: nothing more is called
  SERVICE_FAILURE,   // a service could not do its work (a missing bitmap, a looping chain)
};

struct Fault {
  FaultKind kind = FaultKind::CRASH;
  Call call = Call::GAUGE_QUERY;  // the routine running when it happened
  std::string detail;             // CRASH: "access violation"; UNBALANCED_STACK: what was off;
                                  // HANG: the watchdog's line; SERVICE_FAILURE: the service's error
  uint32_t address = 0;           // CRASH: where; OUTSIDE_MODULE: the routine's address
  uint32_t position = 0;          // ILLEGAL_POSITION: which

  // One line: "gauge_draw crashed: access violation at 0x6f2c1234",
  // "illegal call to service position 20".
  std::string message() const;
};

// A module's fault, thrown by the host's calls: its message is the module's
// path and the fault's message.
struct ModuleFault : HostError {
  ModuleFault(const std::string& module, Fault f)
      : HostError(module + ": " + f.message()), fault(std::move(f)) {}
  Fault fault;
};

// An append-only log that readers read from a mark they keep. It holds the
// latest `keep` entries: a reader that falls further behind reads from the
// oldest kept.
template <typename T>
class Log {
 public:
  using Mark = uint64_t;
  explicit Log(size_t keep) : keep_(keep) {}

  // Where the next entry will be: a reader keeps it and reads since it.
  Mark mark() const { return first_ + entries_.size(); }

  struct Range {
    typename std::deque<T>::const_iterator from, to;
    auto begin() const { return from; }
    auto end() const { return to; }
    size_t size() const { return size_t(to - from); }
    bool empty() const { return from == to; }
    const T& operator[](size_t i) const { return from[std::ptrdiff_t(i)]; }
  };
  // The entries from `mark` on; every entry kept, from 0.
  Range since(Mark mark = 0) const {
    size_t skip = mark <= first_ ? 0 : size_t(std::min<Mark>(mark - first_, entries_.size()));
    return {entries_.begin() + std::ptrdiff_t(skip), entries_.end()};
  }
  // The entry at `mark`, while it is kept; null once it is not.
  T* at(Mark mark) {
    return mark >= first_ && mark - first_ < entries_.size() ? &entries_[size_t(mark - first_)]
                                                             : nullptr;
  }

  Mark push(T entry) {
    entries_.push_back(std::move(entry));
    if (entries_.size() > keep_) {
      entries_.pop_front();
      ++first_;
    }
    return mark() - 1;
  }

 private:
  size_t keep_;
  Mark first_ = 0;
  std::deque<T> entries_;
};

}  // namespace panelhost

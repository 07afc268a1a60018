// Every call the host makes into a module goes through ModuleCalls::call:
// it records the call in the trace, refuses a routine outside the module
// and any call once the watchdog has given up on one, runs it guarded
// (guard.h) and watched (watchdog.h), and turns what went wrong into a
// Fault. The services the module calls back record themselves here too, so
// the trace holds both directions in order, nested.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls.h"
#include "watchdog.h"

namespace panelhost {

class ModuleImage;

// How a call into the module went, and how to make it.
struct CallOutcome {
  bool completed = false;
  uint32_t value = 0;
  double double_value = 0;
};
struct CallHow {
  uint32_t var_id = 0;
  bool returns_double = false;
  bool optional = false;  // a routine the gauge need not provide: null is not called
};

class ModuleCalls {
 public:
  // The trace keeps the latest TRACE_KEPT calls.
  static constexpr size_t TRACE_KEPT = 1 << 16;

  // `on_call` sees each call as it is recorded (--trace). The watchdog's
  // limit and action are as HostOptions says; `on_hang` runs on the
  // watchdog's thread after it suspended a call, or before it ends the
  // process.
  ModuleCalls(const ModuleImage& image, std::function<void(const BoundaryCall&)> on_call,
              uint32_t timeout_ms, CallWatch::Action action,
              std::function<void(const Fault&)> on_hang);

  CallOutcome call(Call which, const void* fn, std::vector<uint32_t> args, CallHow how = {});
  // call(), then throws the first fault not yet thrown as a ModuleFault.
  CallOutcome call_or_throw(Call which, const void* fn, std::vector<uint32_t> args,
                            CallHow how = {});

  // A service the module called, recorded one deeper than the routine that
  // called it.
  Log<BoundaryCall>::Mark record(BoundaryCall call);
  // A fault raised inside a service: an illegal position, or a service that
  // could not do its work. It belongs to the routine then running.
  void fault(Fault f);
  void service_failed(const std::string& what);

  const Log<BoundaryCall>& trace() const { return trace_; }
  const std::vector<Fault>& faults() const { return faults_; }
  // True once the watchdog has suspended one of these calls.
  bool hung() const { return watch_->fired(); }
  CallWatch& watch() { return *watch_; }

 private:
  const ModuleImage& image_;
  std::function<void(const BoundaryCall&)> on_call_;
  std::unique_ptr<CallWatch> watch_;
  Log<BoundaryCall> trace_{TRACE_KEPT};
  std::vector<Fault> faults_;
  size_t faults_thrown_ = 0;
  std::vector<Call> running_;  // the calls into the module under way, innermost last
};

}  // namespace panelhost

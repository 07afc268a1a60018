/*
 * Keeps a stack of the module routines under way, and takes both a call's depth in the trace and
 * the routine blamed for a service's fault from it. A call is recorded first, then checked, then
 * run between matching steps that set and restore the watchdog's state. Faults pile up in one
 * list, and call_or_throw remembers how far into it has been thrown.
 */
#include "module_call.h"

#include <utility>

#include "guard.h"
#include "module_image.h"

namespace panelhost {

ModuleCalls::ModuleCalls(const ModuleImage& image, std::function<void(const BoundaryCall&)> on_call,
                         uint32_t timeout_ms, CallWatch::Action action,
                         std::function<void(const Fault&)> on_hang)
    : image_(image), on_call_(std::move(on_call)) {
  watch_ = std::make_unique<CallWatch>(
      timeout_ms, action,
      [on_hang = std::move(on_hang)](const std::string& message, const char* routine) {
        Fault hang;
        hang.kind = FaultKind::HANG;
        hang.call = call_named(routine);
        hang.detail = message;
        if (on_hang) on_hang(hang);
      });
}

// Depth is read before call() pushes the routine: an outermost routine gets 0, a service it calls
// gets 1.
Log<BoundaryCall>::Mark ModuleCalls::record(BoundaryCall call) {
  watch_->checkpoint();
  call.depth = int(running_.size());
  if (on_call_) on_call_(call);
  return trace_.push(std::move(call));
}

void ModuleCalls::fault(Fault f) {
  if (!running_.empty() && f.kind == FaultKind::ILLEGAL_POSITION) f.call = running_.back();
  faults_.push_back(std::move(f));
}

void ModuleCalls::service_failed(const std::string& what) {
  Fault f;
  f.kind = FaultKind::SERVICE_FAILURE;
  if (!running_.empty()) f.call = running_.back();
  f.detail = what;
  faults_.push_back(std::move(f));
}

CallOutcome ModuleCalls::call(Call which, const void* fn, std::vector<uint32_t> args, CallHow how) {
  BoundaryCall c;
  c.direction = BoundaryCall::HOST_TO_MODULE;
  c.call = which;
  c.args = args;
  c.var_id = how.var_id;
  // Recorded before the checks, so an absent optional routine or a refused one still shows in the
  // trace.
  Log<BoundaryCall>::Mark at = record(std::move(c));
  CallOutcome out;
  if (!fn && how.optional) return out;
  Fault f;
  f.call = which;
  // A null that is not optional ends here too, with address 0.
  if (!image_.contains(fn)) {
    f.kind = FaultKind::OUTSIDE_MODULE;
    f.address = uint32_t(uintptr_t(fn));
    fault(std::move(f));
    return out;
  }
  if (hung()) {
    f.kind = FaultKind::NOT_CALLED;
    fault(std::move(f));
    return out;
  }
  running_.push_back(which);
  const char* work = watch_->host_work(nullptr);  // the module's own time, from here
  const char* outer = watch_->enter(call_name(which));
  GuardResult r = guard_call(fn, args.data(), uint32_t(args.size()), how.returns_double);
  watch_->leave(outer);
  watch_->host_work(work);
  running_.pop_back();
  if (!r.completed && r.fault_code) {
    f.kind = FaultKind::CRASH;
    f.detail = describe_fault(r.fault_code);
    f.address = r.fault_address;
    fault(std::move(f));
  }
  if (r.completed && !r.balanced) {
    f.kind = FaultKind::UNBALANCED_STACK;
    f.detail = r.imbalance;
    fault(std::move(f));
  }
  out.completed = r.completed;
  out.value = r.value;
  out.double_value = r.double_value;
  if (r.completed && how.returns_double) {
    // The nested calls may have pushed this entry out of the bounded trace, hence the null check.
    if (BoundaryCall* entry = trace_.at(at)) entry->result = r.double_value;
  }
  return out;
}

CallOutcome ModuleCalls::call_or_throw(Call which, const void* fn, std::vector<uint32_t> args,
                                       CallHow how) {
  CallOutcome out = call(which, fn, std::move(args), how);
  // A fault left by a plain call() is thrown here even if this call went well. With 2 thrown and 5
  // filed, index 2 is thrown and the other two stay only in faults().
  if (faults_.size() > faults_thrown_) {
    Fault first = faults_[faults_thrown_];
    faults_thrown_ = faults_.size();
    throw ModuleFault(image_.path(), std::move(first));
  }
  return out;
}

}  // namespace panelhost

/*
 * Runs module code so that a crash or a deliberate abort ends that call and not the process.
 * guard_call links a GuardFrame on its own stack into a per-thread chain headed by guard_top, then
 * hands it to guard_enter. A recoverable fault reaches on_fault, which resumes the thread at
 * guard_abort_landing; guard_abort passes the same frame to guard_land. Afterwards guard_call
 * unlinks the frame and, if the callee returned, compares the registers saved before and after.
 */
#include "guard.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>

#include "support/numbers.h"

namespace {
// The innermost running guarded call of this thread: each thread that
// calls into a module has its own.
thread_local panelhost::GuardFrame* guard_top = nullptr;
}  // namespace

extern "C" {
// guard.S's halves: the call made in `frame`; the landing in place of a
// return, with the frame in ECX (from the fault handler) or as its
// argument (guard_land).
int guard_enter(const void* fn, const uint32_t* args, uint32_t count, panelhost::GuardFrame* frame);
void guard_abort_landing();
[[noreturn]] void guard_land(panelhost::GuardFrame* frame);
// The frame of this thread's innermost guarded call, for guard.S once the
// callee has returned.
panelhost::GuardFrame* guard_frame() { return guard_top; }
}

namespace panelhost {

// The assembly reaches these fields by fixed offset, so a moved field must stop the build here.
static_assert(offsetof(GuardFrame, esp_after) == 20);
static_assert(offsetof(GuardFrame, eax) == 40);
static_assert(offsetof(GuardFrame, returns_double) == 44);
static_assert(offsetof(GuardFrame, result) == 48);

namespace {

// Codes not listed, C++ exceptions among them, go on to the handlers that would normally take
// them.
bool recoverable(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
      return true;
    default:
      return false;
  }
}

LONG CALLBACK on_fault(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  // A fault on a thread with no guarded call has no frame to land in, so the search for a handler
  // goes on.
  if (!guard_top || !recoverable(code)) return EXCEPTION_CONTINUE_SEARCH;
  guard_top->fault_code = code;
  guard_top->fault_address = uint32_t(uintptr_t(info->ExceptionRecord->ExceptionAddress));
  // Continuing with an edited context resumes the thread at the landing instead of at the faulting
  // instruction.
  info->ContextRecord->Ecx = DWORD(uintptr_t(guard_top));
  info->ContextRecord->Eip = DWORD(uintptr_t(&guard_abort_landing));
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_fault_handler() {
  static bool installed = false;
  if (!installed) {
    // The 1 puts the handler first among the vectored ones, which Windows runs before frame-based
    // handlers.
    AddVectoredExceptionHandler(1, on_fault);
    installed = true;
  }
}

}  // namespace

GuardResult guard_call(const void* fn, const uint32_t* args, uint32_t count, bool returns_double) {
  install_fault_handler();
  GuardFrame frame{};
  frame.returns_double = returns_double;
  frame.outer = guard_top;
  guard_top = &frame;
  int abandoned = guard_enter(fn, args, count, &frame);
  // Reached after a return and after an abandoned call alike, so a crash in a nested call leaves
  // the outer one guarded.
  guard_top = frame.outer;

  GuardResult r;
  r.completed = abandoned == 0;
  r.fault_code = frame.fault_code;
  r.fault_address = frame.fault_address;
  if (!r.completed) return r;
  r.value = frame.eax;
  r.double_value = frame.result;
  if (frame.esp_after != frame.esp) {
    // The unsigned difference is read as signed: a callee that leaves its one 4-byte argument on
    // the stack ends 4 below the start, reported as -4.
    int32_t off = int32_t(frame.esp_after - frame.esp);
    r.balanced = false;
    r.imbalance = "the stack pointer is off by " + std::to_string(off) + " bytes (" +
                  std::to_string(count * 4) + " bytes of arguments)";
  }
  const struct {
    const char* name;
    uint32_t before, after;
  } saved[] = {{"EBX", frame.ebx, frame.ebx_after},
               {"ESI", frame.esi, frame.esi_after},
               {"EDI", frame.edi, frame.edi_after},
               {"EBP", frame.ebp, frame.ebp_after}};
  for (const auto& reg : saved) {
    if (reg.before != reg.after) {
      if (!r.imbalance.empty()) r.imbalance += "; ";
      r.imbalance += std::string(reg.name) + " not preserved (" + hex(reg.before, 8) + " became " +
                     hex(reg.after, 8) + ")";
      r.balanced = false;
    }
  }
  return r;
}

bool in_guarded_call() { return guard_top != nullptr; }

void guard_forget_all() { guard_top = nullptr; }

void guard_abort() { guard_land(guard_top); }

std::string describe_fault(uint32_t code) {
  switch (code) {
    case 0:
      return "abandoned";
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_BREAKPOINT:
      return "breakpoint";
    default:
      return "exception " + hex(code, 8);
  }
}

}  // namespace panelhost

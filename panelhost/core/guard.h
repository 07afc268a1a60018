// Guarded calls into a module. Every call the host makes into module code
// goes through guard_call, which
//  - checks the callee kept its side of the calling convention: the stack
//    pointer back where it was once the callee popped its arguments, and
//    EBX, ESI, EDI and EBP preserved;
//  - survives a crash: a hardware fault in the call (an access violation, an
//    illegal instruction, a division by zero) abandons it and returns to the
//    caller, as does guard_abort from inside it (an illegal service call).
// Guarded calls nest: a module's call into the host may make its own.
#pragma once

#include <cstdint>
#include <string>

namespace panelhost {

// Field offsets are used by guard.S; keep them in step.
struct GuardFrame {
  uint32_t esp;                 // 0: stack pointer before the arguments were pushed
  uint32_t ebx, esi, edi, ebp;  // 4: callee-saved registers at the call
  uint32_t esp_after;           // 20: as the callee left them
  uint32_t ebx_after, esi_after, edi_after, ebp_after;  // 24
  uint32_t eax;                                         // 40: integer result
  uint32_t returns_double;                              // 44: pop the x87 result into `result`
  double result;                                        // 48
  GuardFrame* outer;                                    // 56
  uint32_t fault_code;                                  // 60: the exception that abandoned the call
  uint32_t fault_address;                               // 64
};

struct GuardResult {
  bool completed = false;  // false: abandoned by a fault or guard_abort
  bool balanced = true;    // stack pointer and callee-saved registers kept
  uint32_t value = 0;
  double double_value = 0;
  uint32_t fault_code = 0;  // 0 for guard_abort
  uint32_t fault_address = 0;
  std::string imbalance;  // what the callee got wrong, when not balanced
};

// Calls `fn` (callee-pops) with `count` 32-bit arguments.
GuardResult guard_call(const void* fn, const uint32_t* args, uint32_t count,
                       bool returns_double = false);

// True while a guarded call is running.
bool in_guarded_call();

// Forgets every running guarded call, for good: their thread has been
// suspended inside the module and will never return through them.
void guard_forget_all();

// Abandons the innermost guarded call. Only valid while one runs.
[[noreturn]] void guard_abort();

// Describes an exception code: "access violation", "illegal instruction"...
std::string describe_fault(uint32_t code);

}  // namespace panelhost

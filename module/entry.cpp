// The library's entry routine. The module has no run-time library to start
// and nothing of its own to set up, so it accepts every load and unload.
#include <stdint.h>

#include "../host/compiler.h"

extern "C" int PANEL_CALL library_entry(void* instance, uint32_t reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}

#if defined(_MSC_VER)
// The Windows compiler's ABI: every object that uses floating point refers to
// _fltused, which the C run-time library defines so that linking it pulls in
// the library's floating-point start-up. The module has no run-time library
// and needs no such start-up (it only compares and returns doubles), so the
// symbol just has to exist, once.
extern "C" const int _fltused = 0;
#endif

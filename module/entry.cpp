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

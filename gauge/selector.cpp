// The NAV/GPS selector. The host owns its state (variable 0x350); the gauge
// lights the button the host reports and asks the host to toggle it on a
// click, with a click sound.
#include "gauge.h"
#include "panel_calls.h"
#include "sound.h"
#include "values.h"

// Looked up on each click without being bound by initialize_var first.
PANEL_CONSTINIT MODULE_VAR selector_var = {
    .id = VAR_SELECTOR, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};

// Resolved by the system's file search, from the host's current directory.
static const char CLICK_SOUND[] = "sound\\Mirvoclick.wav";

// Icon index for the selector overlay: 0 lights NAV, 1 lights GPS. Every
// value but zero (-0.0 included in zero) shows GPS.
double PANEL_CALL selector_icon_value(MODULE_VAR* var) {
  return is_zero(var->var_value) ? 0.0 : 1.0;
}

// One toggle event per click, whichever button is under the pointer. A value
// other than exactly 0 or 1 blocks the click: no sound, no event.
int32_t PANEL_CALL selector_click(PIXPOINT* point, uint32_t mouse_flags) {
  (void)point;
  (void)mouse_flags;
  if (!call_host(&PANELS::lookup_var, &selector_var)) return 0;
  const double& value = selector_var.var_value;
  if (is_zero(value) || is_one(value)) {
    PlaySoundA(CLICK_SOUND, nullptr, SND_FILENAME | SND_ASYNC);
    call_host(&PANELS::trigger_key_event, EVENT_SELECTOR_TOGGLE, 0u);
  }
  return 0;
}

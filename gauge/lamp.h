// The third button's lamp rule. It runs at the start of every update, so it
// is defined here, inline, for the update routine to carry it.
#pragma once

#include "gauge.h"
#include "panel_calls.h"
#include "values.h"

// Shows the lamp exactly while both lamp variables are non-zero, by clearing
// or setting its IMAGE_HIDDEN bit; no other bit changes. Both variables are
// looked up at every update, even when the first is already zero. -0.0
// counts as zero; NaN and negatives do not. Returns false, having changed
// nothing, when the host has no service table.
inline bool lamp_update() {
  if (!call_host(&PANELS::lookup_var, &lamp_condition_a)) return false;
  if (!call_host(&PANELS::lookup_var, &lamp_condition_b)) return false;
  if (!is_zero(lamp_condition_a.var_value) && !is_zero(lamp_condition_b.var_value)) {
    button_lamp.header.image_flags &= ~IMAGE_HIDDEN;
  } else {
    button_lamp.header.image_flags |= IMAGE_HIDDEN;
  }
  return true;
}

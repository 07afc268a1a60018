// How the gauge reads a host variable's 64-bit value. The tests are made on
// the value's two 32-bit words, which is exact (0.0 and -0.0 are the only
// zeros, 1.0 has a single form, NaN is neither) and keeps floating-point
// and 64-bit arithmetic out of the routines that run on every frame and
// every click.
#pragma once

#include <stdint.h>

#include "../host/compiler.h"

struct DOUBLE_WORDS {
  uint32_t low;
  uint32_t high;  // sign, exponent and the top of the fraction
};

// True for 0.0 and -0.0; false for everything else, NaN included.
inline bool is_zero(const double& value) {
  DOUBLE_WORDS w = PANEL_BIT_CAST(DOUBLE_WORDS, value);
  return ((w.high << 1) | w.low) == 0;
}

// True for exactly 1.0.
inline bool is_one(const double& value) {
  DOUBLE_WORDS w = PANEL_BIT_CAST(DOUBLE_WORDS, value);
  return w.high == 0x3FF00000u && w.low == 0;
}

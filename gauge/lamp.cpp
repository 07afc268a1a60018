// The third button's lamp: a bright copy of the button's satellite picture,
// shown exactly while both lamp variables are non-zero (the rule is in
// lamp.h). The module's only write to its own records is the lamp's hidden
// bit.
#include "gauge.h"
#include "panel_calls.h"

PANEL_CONSTINIT MODULE_VAR lamp_condition_a = {.id = VAR_LAMP_CONDITION_A,
                                               .var_ptr = nullptr,
                                               .var_type = 0,
                                               .var_value = 0.0,
                                               .var_old = 0.0};
PANEL_CONSTINIT MODULE_VAR lamp_condition_b = {.id = VAR_LAMP_CONDITION_B,
                                               .var_ptr = nullptr,
                                               .var_type = 0,
                                               .var_value = 0.0,
                                               .var_old = 0.0};

void lamp_initialize() {
  if (!call_host(&PANELS::initialize_var, &lamp_condition_a)) return;
  call_host(&PANELS::initialize_var, &lamp_condition_b);
}

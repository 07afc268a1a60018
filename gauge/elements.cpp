// The element chain, drawn by the host from the root in this order:
//   background_image  the grey strip with its three buttons
//   selector_icon     the lit NAV or GPS button, chosen by selector_icon_value
//   button_lamp       the bright satellite picture, shown by the lamp rule
// Every field the host owns (images, buffers, variable values) starts at zero.
#include "gauge.h"

namespace {
PANEL_CONSTINIT ELEMENT_HEADER* background_next[2] = {&selector_icon.header, nullptr};
PANEL_CONSTINIT ELEMENT_HEADER* selector_next[2] = {&button_lamp.header, nullptr};
}  // namespace

PANEL_CONSTINIT ELEMENT_STATIC_IMAGE background_image = {
    .header =
        {
            .element_type = ELEMENT_TYPE_STATIC_IMAGE,
            .resource_id = BMP_BACKGROUND,
            .position = {0, 0},
            .previous_position = {0, 0},
            .ofs = {0, 0},
            .gauge_header = &gauge_header,
            .previous_element = nullptr,
            .next_element = background_next,
            .failure = nullptr,
            .image_flags = IMAGE_USE_TRANSPARENCY,
            .aux_id = 0,
            .reserved = 0,
        },
    .image_data = {},
};

// While the electrical system has failed, the host does not draw the lit
// button, and both buttons stay grey.
PANEL_CONSTINIT const FAILURE_RECORD selector_failure_list[2] = {
    {.key = FAIL_SYSTEM_ELECTRICAL_PANELS, .action = FAIL_ACTION_NO_DRAW, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

// Icon 0 is the lit NAV overlay (the base resource), icon 1 the lit GPS one.
PANEL_CONSTINIT ELEMENT_ICON selector_icon = {
    .header =
        {
            .element_type = ELEMENT_TYPE_ICON,
            .resource_id = BMP_NAV_LIT,
            .position = {10, 3},
            .previous_position = {0, 0},
            .ofs = {0, 0},
            .gauge_header = &gauge_header,
            .previous_element = nullptr,
            .next_element = selector_next,
            .failure = selector_failure_list,
            .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
            .aux_id = 0,
            .reserved = 0,
        },
    .source_var =
        {.id = VAR_SELECTOR, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0},
    .source_fn = selector_icon_value,
    .switch_type = ICON_SWITCH_TYPE_SET_CUR_ICON,
    .scale = 0.0,
    .offset = 0.0,
    .picture_count = 2,
    .host_words = {},
};

// The lamp's IMAGE_HIDDEN bit is the one field the module changes.
PANEL_CONSTINIT ELEMENT_STATIC_IMAGE button_lamp = {
    .header =
        {
            .element_type = ELEMENT_TYPE_STATIC_IMAGE,
            .resource_id = BMP_BUTTON_LAMP,
            .position = {131, 12},
            .previous_position = {0, 0},
            .ofs = {0, 0},
            .gauge_header = &gauge_header,
            .previous_element = nullptr,
            .next_element = nullptr,
            .failure = nullptr,
            .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
            .aux_id = 0,
            .reserved = 0,
        },
    .image_data = {},
};

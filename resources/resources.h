/* Resource ids, shared by the resource script and the code. */
#pragma once

#define BMP_BACKGROUND_ID 0x1000
#define BMP_NAV_LIT_ID 0x1500
#define BMP_GPS_LIT_ID 0x1503
#define BMP_BUTTON_LAMP_ID 0x2000

/* project_version.h: written by the build from the project's version. */
#include "project_version.h"
#define GAUGE_VERSION_FIXED PROJECT_VERSION_FIXED
#define GAUGE_VERSION_TEXT PROJECT_VERSION_TEXT
#define GAUGE_PRODUCT_NAME "Mirvo_Pellastro_NAV_GPS"

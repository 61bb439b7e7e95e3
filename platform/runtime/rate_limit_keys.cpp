/*
 * Defines the two configuration key names that Rate_Limits declares.
 */
#include "brt/rate_controller.h"

const char* const Rate_Limits::dest_key = "dest_rate_limits";
const char* const Rate_Limits::src_key = "src_rate_limits";

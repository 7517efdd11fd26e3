#include "updater/staging.h"

int32_t bootSize = 0;

void staging_reset_state() { bootSize = 0; }

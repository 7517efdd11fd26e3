// Every module's state, put back as loading the image leaves it.
#pragma once

// Puts every piece of firmware state back to its load value, as loading the image
// does on the board; lets the host run the updater many times in one process.
void firmware_reset_state();

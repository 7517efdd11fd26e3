// The flash's regions moved to runs/flash_regions.h; this name stays for the
// sweep files until they move with the campaign room, whose move renames their
// include.
#pragma once

#include "runs/flash_regions.h"

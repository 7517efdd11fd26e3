// The phases of an update moved to runs/run_phase.h; this name stays for the
// sweep files until they move with the campaign room, whose move renames their
// include.
#pragma once

#include "runs/run_phase.h"

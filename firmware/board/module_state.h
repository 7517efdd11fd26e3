// Where the updater's modules keep their state. On the board there is one updater
// and plain globals. On the host several simulated boards may run the updater at
// once, one per thread, so each thread keeps its own copy of every module's state.
// constinit: each is initialised to a constant, so reads need no start-up check.
#pragma once

#if defined(FLASHUPD_HOST)
#define MODULE_STATE constinit thread_local
#else
#define MODULE_STATE constinit
#endif

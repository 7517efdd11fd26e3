// The test and benchmark programs lie deeper in the build tree than flashupd, so
// the CPU modules beside them are not where the tree keeps its own: they name the
// tree's directory before anything runs. Compiled into each such program (an
// interface source of emu_test_support), never into flashupd.
#include "emu/arm_cpu.h"

namespace {

const bool kBuildTreeModules = (emu::add_cpu_module_directory(FLASHUPD_CPU_MODULE_BUILD_DIR), true);

}  // namespace

// The ARM926 on a dynamic recompiler: RAM, which reaches over the whole bus, as
// host memory, devices through plain callbacks. The instruction set is cut down to ARMv5TE at
// code fetch, and cp15 is the ARM926's.
#pragma once

#include <memory>
#include <string>

#include "emu/arm_cpu.h"

namespace emu {

std::unique_ptr<ArmCpu> make_dynarmic_cpu(const CpuSetup& setup, CpuBus& bus, std::string* error);

}  // namespace emu

// The ARM926 as the Unicorn emulator models it: the reference for the CPU's own
// behaviour (its instruction set, its coprocessor), at some cost in speed.
#pragma once

#include <memory>
#include <string>

#include "emu/arm_cpu.h"

namespace emu {

std::unique_ptr<ArmCpu> make_unicorn_cpu(const CpuSetup& setup, CpuBus& bus, std::string* error);

}  // namespace emu

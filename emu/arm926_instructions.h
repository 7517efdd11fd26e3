// Which encodings the ARM926EJ-S (ARMv5TE) executes. A recompiler that knows the
// later architectures runs ARMv6 instructions (rev, ldrex, cps, ...) that this CPU
// treats as undefined; the CPU's code fetch swaps such an instruction for an
// undefined one, so the fault is raised at its own pc.
#pragma once

#include <cstdint>

namespace emu {

inline constexpr uint32_t kArmUndefined = 0xE7F000F0;  // udf #0
inline constexpr uint16_t kThumbUndefined = 0xDE00;    // b<al> with the reserved condition

// The cp15 registers served: the main ID and cache type registers (read only) and
// the control register. The recompiler cannot raise an exception from inside a
// coprocessor, so every other cp15 access is refused here, at code fetch.
bool cp15_serves(bool read, unsigned opc1, unsigned crn, unsigned crm, unsigned opc2);

// An ARM-state word the ARM926 runs. Of the coprocessor instructions only mcr and
// mrc to the cp15 registers served count; every other coprocessor is absent.
bool arm926_runs_arm(uint32_t word);

// A Thumb halfword the ARM926 runs. A bl/blx prefix runs only with its suffix next,
// and a suffix only behind its prefix: later architectures read other pairs as
// 32-bit instructions of their own.
bool arm926_runs_thumb(uint16_t half, uint16_t previous, uint16_t next);

}  // namespace emu

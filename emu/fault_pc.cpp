#include "emu/fault_pc.h"

namespace emu {

namespace {

uint32_t bits(uint32_t word, int high, int low) { return (word >> low) & ((1u << (high - low + 1)) - 1); }

// A register as an instruction at pc reads it: r15 reads as pc + 8 in ARM state.
uint32_t reg(const CpuRegisters& regs, uint32_t n, uint32_t pc) { return n == 15 ? pc + 8 : regs.r[n]; }

uint32_t shifted_register(const CpuRegisters& regs, uint32_t insn, uint32_t pc) {
  uint32_t value = reg(regs, bits(insn, 3, 0), pc);
  uint32_t amount = bits(insn, 11, 7);
  bool carry = (regs.cpsr >> 29) & 1;
  switch (bits(insn, 6, 5)) {
    case 0:  // LSL
      return value << amount;
    case 1:  // LSR, amount 0 means 32
      return amount == 0 ? 0 : value >> amount;
    case 2:  // ASR, amount 0 means 32
      return static_cast<uint32_t>(static_cast<int32_t>(value) >> (amount == 0 ? 31 : amount));
    default:  // ROR, amount 0 means RRX
      if (amount == 0) return (static_cast<uint32_t>(carry) << 31) | (value >> 1);
      return (value >> amount) | (value << (32 - amount));
  }
}

// The span [first, first + size) that a load or store accesses; false for other instructions.
bool access_span(uint32_t insn, uint32_t pc, const CpuRegisters& regs, uint32_t* first, uint32_t* size) {
  uint32_t rn = reg(regs, bits(insn, 19, 16), pc);
  bool pre = bits(insn, 24, 24);
  bool up = bits(insn, 23, 23);

  if (bits(insn, 27, 26) == 1) {                               // LDR, STR, LDRB, STRB
    if (bits(insn, 25, 25) && bits(insn, 4, 4)) return false;  // media instructions, undefined on v5
    uint32_t offset = bits(insn, 25, 25) ? shifted_register(regs, insn, pc) : bits(insn, 11, 0);
    *first = pre ? (up ? rn + offset : rn - offset) : rn;
    *size = bits(insn, 22, 22) ? 1 : 4;
    return true;
  }
  if (bits(insn, 27, 25) == 0 && bits(insn, 7, 7) && bits(insn, 4, 4)) {
    if (bits(insn, 6, 5) == 0) {  // SWP, SWPB (other encodings here are multiplies)
      if (bits(insn, 24, 23) != 2 || bits(insn, 21, 20) != 0 || bits(insn, 11, 8) != 0) return false;
      *first = rn;
      *size = bits(insn, 22, 22) ? 1 : 4;
      return true;
    }
    // LDRH, STRH, LDRSB, LDRSH, LDRD, STRD
    uint32_t offset =
        bits(insn, 22, 22) ? (bits(insn, 11, 8) << 4) | bits(insn, 3, 0) : reg(regs, bits(insn, 3, 0), pc);
    *first = pre ? (up ? rn + offset : rn - offset) : rn;
    bool load = bits(insn, 20, 20);
    uint32_t sh = bits(insn, 6, 5);
    bool doubleword = !load && sh != 1;  // LDRD and STRD use L = 0 with SH = 2 or 3
    *size = doubleword ? 8 : (sh == 2 && load ? 1 : 2);
    return true;
  }
  if (bits(insn, 27, 25) == 4) {  // LDM, STM
    uint32_t count = static_cast<uint32_t>(__builtin_popcount(bits(insn, 15, 0)));
    if (count == 0) return false;
    uint32_t lowest = up ? rn + (pre ? 4 : 0) : rn - 4 * count + (pre ? 0 : 4);
    *first = lowest;
    *size = 4 * count;
    return true;
  }
  return false;
}

// Instructions after which the emulator starts a new block: branches, writes to
// pc, software interrupts.
bool ends_block(uint32_t insn) {
  if (bits(insn, 27, 25) == 5) return true;              // B, BL, BLX (immediate)
  if ((insn & 0x0FFFFFD0u) == 0x012FFF10u) return true;  // BX, BLX (register)
  if (bits(insn, 27, 24) == 0xF) return true;            // SWI
  bool writesPc = bits(insn, 15, 12) == 15;
  if (bits(insn, 27, 26) == 1) return writesPc && bits(insn, 20, 20);            // LDR pc
  if (bits(insn, 27, 25) == 4) return bits(insn, 20, 20) && bits(insn, 15, 15);  // LDM with pc
  if (bits(insn, 27, 26) == 0) {
    uint32_t opcode = bits(insn, 24, 21);
    bool compare = opcode >= 8 && opcode <= 11;  // TST, TEQ, CMP, CMN write no register
    return writesPc && !compare;
  }
  return false;
}

constexpr uint32_t kLongestBlock = 512;  // instructions; the emulator's blocks are shorter

}  // namespace

bool condition_holds(uint32_t condition, uint32_t cpsr) {
  bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, c = (cpsr >> 29) & 1, v = (cpsr >> 28) & 1;
  switch (condition) {
    case 0x0:
      return z;
    case 0x1:
      return !z;
    case 0x2:
      return c;
    case 0x3:
      return !c;
    case 0x4:
      return n;
    case 0x5:
      return !n;
    case 0x6:
      return v;
    case 0x7:
      return !v;
    case 0x8:
      return c && !z;
    case 0x9:
      return !c || z;
    case 0xA:
      return n == v;
    case 0xB:
      return n != v;
    case 0xC:
      return !z && n == v;
    case 0xD:
      return z || n != v;
    case 0xE:
      return true;
    default:
      return false;  // the unconditional space holds no loads or stores on v5
  }
}

uint32_t find_faulting_instruction(uint32_t blockStart, uint32_t faultAddress, const CpuRegisters& regs,
                                   const FetchWord& fetch) {
  for (uint32_t i = 0; i < kLongestBlock; ++i) {
    uint32_t pc = blockStart + 4 * i;
    uint32_t insn = 0;
    if (!fetch(pc, &insn)) break;
    uint32_t first = 0, size = 0;
    if (condition_holds(insn >> 28, regs.cpsr) && access_span(insn, pc, regs, &first, &size) &&
        faultAddress - first < size) {
      return pc;
    }
    if (ends_block(insn)) break;
  }
  return blockStart;
}

}  // namespace emu

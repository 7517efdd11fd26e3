#include "emu/arm926_instructions.h"

namespace emu {

namespace {

constexpr uint32_t bits(uint32_t word, int high, int low) {
  return (word >> low) & ((2u << (high - low)) - 1);
}

// cond 1111: of the unconditional instructions only blx <label> and pld are ARMv5TE.
bool runs_unconditional(uint32_t w) {
  if ((w & 0x0E000000) == 0x0A000000) return true;  // blx <label>
  return (w & 0x0D70F000) == 0x0550F000;            // pld
}

// Multiplies, swaps and the extra loads and stores (bits 7 and 4 set).
bool runs_multiply_or_extra_load_store(uint32_t w) {
  if (bits(w, 6, 5) == 0) {
    if (bits(w, 24, 24) == 0) {
      uint32_t op = bits(w, 23, 21);  // umaal (010) and mls (011) came later
      return op == 0 || op == 1 || op >= 4;
    }
    return (w & 0x0FB000F0) == 0x01000090;  // swp, swpb; not ldrex and its kin
  }
  // ldrh, strh, ldrsb, ldrsh, ldrd, strd; post-indexed with W set is the later ldrht and kin.
  return !(bits(w, 24, 24) == 0 && bits(w, 21, 21) == 1);
}

// Status register moves, branch-exchanges, clz, saturating adds, bkpt and the
// halfword multiplies (bits 24:23 = 10, bit 20 clear).
bool runs_miscellaneous(uint32_t w) {
  uint32_t op = bits(w, 22, 21);
  switch (bits(w, 7, 4)) {
    case 0x0:
      return bits(w, 9, 9) == 0;  // mrs, msr; not the banked-register forms
    case 0x1:
      return op == 1 || op == 3;  // bx, clz
    case 0x2:
      return op == 1;  // bxj: the ARM926EJ-S has it
    case 0x3:
      return op == 1;  // blx <register>
    case 0x5:
      return true;  // qadd, qsub, qdadd, qdsub
    case 0x7:
      return op == 1;  // bkpt
    case 0x8:
    case 0xA:
    case 0xC:
    case 0xE:
      return true;  // smla<x><y>, smlaw<y>, smulw<y>, smlal<x><y>, smul<x><y>
    default:
      return false;
  }
}

bool is_bl_prefix(uint16_t h) { return (h & 0xF800) == 0xF000; }
bool is_bl_suffix(uint16_t h) { return (h & 0xF800) == 0xF800; }
bool is_blx_suffix(uint16_t h) { return (h & 0xF801) == 0xE800; }

}  // namespace

bool cp15_serves(bool read, unsigned opc1, unsigned crn, unsigned crm, unsigned opc2) {
  if (opc1 != 0 || crm != 0) return false;
  if (crn == 1) return opc2 == 0;        // control register
  return read && crn == 0 && opc2 <= 1;  // main ID, cache type
}

bool arm926_runs_arm(uint32_t w) {
  if (bits(w, 31, 28) == 0xF) return runs_unconditional(w);
  switch (bits(w, 27, 25)) {
    case 0:
      if ((w & 0x90) == 0x90) return runs_multiply_or_extra_load_store(w);
      if ((w & 0x01900000) == 0x01000000) return runs_miscellaneous(w);
      return true;  // data processing, register operand
    case 1:
      // movw and movt came later; msr with an immediate stays.
      if ((w & 0x01900000) == 0x01000000) return bits(w, 21, 21) == 1;
      return true;
    case 3:
      return bits(w, 4, 4) == 0;  // the media instructions came later; udf is undefined anyway
    case 6:
      return false;  // ldc, stc, mcrr, mrrc: no coprocessor takes them
    case 7:
      if (bits(w, 24, 24) == 1) return true;                         // svc
      if (bits(w, 4, 4) == 0 || bits(w, 11, 8) != 15) return false;  // cdp, other coprocessors
      return cp15_serves(bits(w, 20, 20) == 1, bits(w, 23, 21), bits(w, 19, 16), bits(w, 3, 0),
                         bits(w, 7, 5));
    default:
      return true;  // loads and stores, ldm and stm, b and bl
  }
}

bool arm926_runs_thumb(uint16_t h, uint16_t previous, uint16_t next) {
  if ((h & 0xF000) == 0xB000) {
    uint32_t op = (h >> 8) & 0xF;
    // add sp, push and pop, bkpt; the rest of this space (cbz, the extends, rev,
    // cps, setend, it and the hints) came later.
    return op == 0x0 || op == 0x4 || op == 0x5 || op == 0xC || op == 0xD || op == 0xE;
  }
  if (is_bl_prefix(h)) return is_bl_suffix(next) || is_blx_suffix(next);
  if ((h & 0xF800) == 0xE800) return is_blx_suffix(h) && is_bl_prefix(previous);
  if (is_bl_suffix(h)) return is_bl_prefix(previous);
  return true;
}

}  // namespace emu

#include "emu/arm926_cp15.h"

#include "emu/arm926_instructions.h"

namespace emu {

namespace {

bool served(bool read, bool two, unsigned opc1, Arm926Cp15::Reg crn, Arm926Cp15::Reg crm, unsigned opc2) {
  return !two && cp15_serves(read, opc1, static_cast<unsigned>(crn), static_cast<unsigned>(crm), opc2);
}

}  // namespace

// Code fetch lets through only the accesses served; anything else would make the
// recompiler stop the process instead of raising the exception.
Arm926Cp15::CallbackOrAccessOneWord Arm926Cp15::CompileSendOneWord(bool two, unsigned opc1, Reg crn, Reg crm,
                                                                   unsigned opc2) {
  if (!served(false, two, opc1, crn, crm, opc2)) return {};
  return Callback{&Arm926Cp15::write_control, static_cast<void*>(this)};
}

Arm926Cp15::CallbackOrAccessOneWord Arm926Cp15::CompileGetOneWord(bool two, unsigned opc1, Reg crn, Reg crm,
                                                                  unsigned opc2) {
  if (!served(true, two, opc1, crn, crm, opc2)) return {};
  if (crn == Reg::C1) return &control_;
  return opc2 == 0 ? &mainId_ : &cacheType_;
}

uint64_t Arm926Cp15::write_control(void* self, uint32_t value, uint32_t) {
  Arm926Cp15* cp15 = static_cast<Arm926Cp15*>(self);
  cp15->control_ = value;
  ++cp15->controlWrites_;
  return 0;
}

}  // namespace emu

// The ARM926's system control coprocessor as far as bare-metal code meets it: the
// identification registers read as the part's own, and the control register takes
// the writes a start-up makes and reads back what was written. Every other cp15
// access is undefined (refused at code fetch), so a run that needs more ends as a
// fault at its pc.
#pragma once

// The library's header uses std::array without including it.
#include <array>
// clang-format off
#include <dynarmic/interface/A32/coprocessor.h>
// clang-format on

#include <cstdint>
#include <optional>

namespace emu {

inline constexpr uint32_t kArm926MainId = 0x41069265;
inline constexpr uint32_t kArm926CacheType = 0x01DD20D2;
inline constexpr uint32_t kArm926ControlAtReset = 0x00090078;

class Arm926Cp15 final : public Dynarmic::A32::Coprocessor {
 public:
  using Reg = Dynarmic::A32::CoprocReg;

  uint32_t control() const { return control_; }
  unsigned control_writes() const { return controlWrites_; }
  // As at reset, for the next run on the same CPU.
  void reset() {
    control_ = kArm926ControlAtReset;
    controlWrites_ = 0;
  }

  std::optional<Callback> CompileInternalOperation(bool, unsigned, Reg, Reg, Reg, unsigned) override {
    return std::nullopt;
  }
  CallbackOrAccessOneWord CompileSendOneWord(bool two, unsigned opc1, Reg crn, Reg crm,
                                             unsigned opc2) override;
  CallbackOrAccessTwoWords CompileSendTwoWords(bool, unsigned, Reg) override { return {}; }
  CallbackOrAccessOneWord CompileGetOneWord(bool two, unsigned opc1, Reg crn, Reg crm,
                                            unsigned opc2) override;
  CallbackOrAccessTwoWords CompileGetTwoWords(bool, unsigned, Reg) override { return {}; }
  std::optional<Callback> CompileLoadWords(bool, bool, Reg, std::optional<uint8_t>) override {
    return std::nullopt;
  }
  std::optional<Callback> CompileStoreWords(bool, bool, Reg, std::optional<uint8_t>) override {
    return std::nullopt;
  }

 private:
  static uint64_t write_control(void* self, uint32_t value, uint32_t);

  uint32_t mainId_ = kArm926MainId;
  uint32_t cacheType_ = kArm926CacheType;
  uint32_t control_ = kArm926ControlAtReset;
  unsigned controlWrites_ = 0;
};

}  // namespace emu

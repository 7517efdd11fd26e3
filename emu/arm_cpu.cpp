#include "emu/arm_cpu.h"

#include "emu/dynarmic_cpu.h"
#include "emu/unicorn_cpu.h"

namespace emu {

const char* cpu_name(CpuKind kind) { return kind == CpuKind::kDynarmic ? "dynarmic" : "unicorn"; }

std::optional<CpuKind> parse_cpu(const std::string& name) {
  if (name == "dynarmic") return CpuKind::kDynarmic;
  if (name == "unicorn") return CpuKind::kUnicorn;
  return std::nullopt;
}

std::unique_ptr<ArmCpu> make_cpu(CpuKind kind, const CpuSetup& setup, CpuBus& bus, std::string* error) {
  switch (kind) {
    case CpuKind::kUnicorn:
      return make_unicorn_cpu(setup, bus, error);
    case CpuKind::kDynarmic:
      return make_dynarmic_cpu(setup, bus, error);
  }
  return nullptr;
}

}  // namespace emu

/*
 * Turns a recorded bus log back into panel transfers, key rows and display text, and supplies the
 * falling timer that delays need. The decoders rely on the order within a transfer: key row cycle,
 * data byte, unit cycle, where the second control write of a cycle tells which one it is.
 */
#include "panel_decode.h"

#include <memory>

#include "board/address_map.h"
#include "panel/panel_bus.h"

namespace test {

namespace {

// Under the cycle mask, the second step of a cycle names the cycle.
int unit_of_step(uint32_t step) {
  // The alert line lies outside the mask: unit 0's second step gives 0x1800 whether the bus
  // carried 0x1A00 or, with the alert on, 0x1800.
  switch (step & kCycleMask) {
    case 0x1800:
      return 0;
    case 0x0400:
      return 2;
    case 0x1400:
      return 3;
    default:
      return -1;
  }
}

int key_row_of_step(uint32_t step) {
  switch (step & kCycleMask) {
    case 0x0500:
      return 0;
    case 0x0900:
      return 1;
    default:
      return -1;
  }
}

bool is_write(const BusAccess& a, uint32_t address) {
  return a.kind == BusAccess::kWrite && a.width == 16 && a.address == address;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PanelTransfer& transfer) {
  return out << "{unit " << transfer.unit << ", 0x" << std::hex << transfer.byte << std::dec << "}";
}

std::vector<PanelTransfer> panel_transfers(const std::vector<BusAccess>& log) {
  std::vector<PanelTransfer> out;
  bool pending = false;
  uint32_t byte = 0;
  int controlWrites = 0;
  for (const auto& a : log) {
    if (is_write(a, board::kPanelData)) {
      pending = true;
      byte = a.value;
      controlWrites = 0;
    } else if (pending && is_write(a, board::kPanelControl)) {
      if (++controlWrites == 2) {
        int unit = unit_of_step(a.value);
        if (unit >= 0) out.push_back({static_cast<uint32_t>(unit), byte});
        pending = false;
      }
    }
  }
  return out;
}

std::vector<uint32_t> unit_bytes(const std::vector<BusAccess>& log, uint32_t unit) {
  std::vector<uint32_t> out;
  for (const auto& t : panel_transfers(log))
    if (t.unit == unit) out.push_back(t.byte);
  return out;
}

std::vector<int> key_rows_sampled(const std::vector<BusAccess>& log) {
  // The key row's cycle is the last one before the data byte: its second step is
  // the third control write counted back from the data write.
  std::vector<int> out;
  std::vector<uint32_t> controls;
  for (const auto& a : log) {
    if (is_write(a, board::kPanelControl)) {
      controls.push_back(a.value);
    } else if (is_write(a, board::kPanelData)) {
      // An unknown step or fewer than three control writes gives -1, so the result keeps one entry
      // per data write.
      out.push_back(controls.size() >= 3 ? key_row_of_step(controls[controls.size() - 3]) : -1);
      controls.clear();
    }
  }
  return out;
}

std::string display_contents(const std::vector<PanelTransfer>& transfers) {
  std::string shown(16, ' ');
  uint32_t address = 0;
  for (const auto& t : transfers) {
    if (t.unit == 2) {
      if (t.byte & 0x80) {
        // Example: 0xC0 sets address 0x40, which is position 8. Bytes written to addresses without
        // a position are not shown, but still move the address on.
        address = t.byte & 0x7F;
      } else if (t.byte == 0x01) {
        shown.assign(16, ' ');
        address = 0;
      }
    } else if (t.unit == 3) {
      if (address <= 0x07) shown[address] = static_cast<char>(t.byte);
      if (address >= 0x40 && address <= 0x47) shown[address - 0x40 + 8] = static_cast<char>(t.byte);
      address = (address + 1) & 0x7F;
    }
  }
  return shown;
}

void run_timer(ScriptedBus& bus, uint32_t ticksPerRead) {
  // Copies of the stored function must share one countdown, hence the shared pointer. The count is
  // lowered before it is returned: at 500 ticks the first reading wraps from 0 to 0xFFFFFE0C.
  auto count = std::make_shared<uint32_t>(0);
  auto previous = bus.fallback;
  bus.fallback = [count, previous, ticksPerRead](unsigned width, uint32_t address) -> uint32_t {
    if (address == board::kTimerCount) return *count -= ticksPerRead;
    return previous(width, address);
  };
}

}  // namespace test

// The flash model on its own, at the simulated clock, with the command sequences
// as a driver writes them; shared by the flash's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/nor_flash.h"

namespace sim {

constexpr uint32_t kU1 = 0xAAAA;  // word 0x5555
constexpr uint32_t kU2 = 0x5554;  // word 0x2AAA
constexpr uint16_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08, kDq2 = 0x04;

class NorFlashTest : public ::testing::Test {
 protected:
  void make(NorFlashConfig config = {}) {
    flash_.reset(new NorFlash(std::move(config), clock_));
    flash_->onEvent = [this](const FlashEvent& e) { events_.push_back(e); };
  }
  void SetUp() override { make(); }

  NorFlash& flash() { return *flash_; }
  void w(uint32_t offset, uint32_t value) { flash().write(16, offset, value); }
  uint16_t r(uint32_t offset) { return uint16_t(flash().read(16, offset)); }
  void start_program(uint32_t offset, uint16_t value) {
    w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0xA0), w(offset, value);
  }
  void start_erase(uint32_t offset) {
    w(kU1, 0xAA), w(kU2, 0x55), w(kU1, 0x80), w(kU1, 0xAA), w(kU2, 0x55), w(offset, 0x30);
  }
  // Polls until the operation in flight has ended, as a driver would.
  void settle_read() {
    for (int reads = 0; flash().busy(); ++reads) {
      ASSERT_LT(reads, 100) << "the poll does not reach the end of the operation";
      r(0);
    }
    flash().settle();  // as the driver's next access would
  }
  void fill(uint32_t from, uint32_t to, uint8_t byte) {
    std::vector<uint8_t> bytes = flash().contents();
    std::fill(bytes.begin() + from, bytes.begin() + to, byte);
    flash().load(bytes);
  }
  std::vector<FlashEvent::Kind> event_kinds() const {
    std::vector<FlashEvent::Kind> kinds;
    for (const FlashEvent& e : events_) kinds.push_back(e.kind);
    return kinds;
  }

  SimClock clock_;
  std::unique_ptr<NorFlash> flash_;
  std::vector<FlashEvent> events_;
};

}  // namespace sim

#include "sim/nor_flash.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t kUnlockOffset1 = 0xAAAA;  // word 0x5555
constexpr uint32_t kUnlockOffset2 = 0x5554;  // word 0x2AAA
constexpr uint32_t kSmallSectorsEnd = 0x10000;
constexpr uint32_t kSmallSector = 0x2000;
constexpr uint32_t kLargeSector = 0x10000;
constexpr int kSmallSectors = 8;

// Status bits while an embedded operation runs.
constexpr uint16_t kDq7 = 0x80;
constexpr uint16_t kDq6 = 0x40;
constexpr uint16_t kDq5 = 0x20;
constexpr uint16_t kDq3 = 0x08;  // the sector erase window has closed

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A word that completes but reads back wrong: one cell other than bit 7 (so data
// polling still shows completion) ends up on the wrong side, preferably a cell
// that should have been cleared and stayed 1.
uint16_t spoil(uint16_t intended, uint16_t old) {
  uint16_t candidates = uint16_t(old & ~intended & ~kDq7);
  uint16_t bit = candidates ? uint16_t(candidates & -candidates) : uint16_t(1);
  return uint16_t(intended ^ bit);
}

// The word a first erase-fault leaves at the start of the sector: bit 7 erased, so
// data polling shows completion, but one cell still programmed.
constexpr uint16_t kEraseLeftover = 0xFFFE;

}  // namespace

NorFlash::NorFlash(NorFlashConfig config, SimClock& clock)
    : config_(std::move(config)), clock_(clock), array_(kSize, 0xFF) {
  hasFaults_ = !config_.faults.empty();
  faultUsed_.assign(config_.faults.size(), false);
  for (const FlashFault& fault : config_.faults) {
    if (fault.kind == FlashFault::kWeak) weak_.push_back({fault.where & ~1u, fault.count});
  }
  // A cut after no write at all: the flash is dead from the start.
  if (config_.powerCutAfterWrites) cutAfterWrites_ = *config_.powerCutAfterWrites;
  if (cutAfterWrites_ == 0) {
    powerLost_ = true;
    state_ = kOff;
  }
}

void NorFlash::load(const std::vector<uint8_t>& contents) {
  if (contents.size() != kSize) {
    throw std::invalid_argument("flash contents must be exactly " + std::to_string(kSize) + " bytes, not " +
                                std::to_string(contents.size()));
  }
  array_ = contents;
}

int NorFlash::sector_of(uint32_t offset) {
  if (offset >= kSize) return -1;
  if (offset < kSmallSectorsEnd) return int(offset / kSmallSector);
  return kSmallSectors - 1 + int(offset / kLargeSector);
}

uint32_t NorFlash::sector_start(int sector) {
  if (sector <= kSmallSectors) return uint32_t(sector) * kSmallSector;
  return uint32_t(sector - kSmallSectors + 1) * kLargeSector;
}

uint32_t NorFlash::read_slow(unsigned width, uint32_t offset) {
  offset &= kSize - 1;
  switch (width) {
    case 8: {
      uint16_t w = read16(offset & ~1u);
      return (offset & 1) ? w >> 8 : w & 0xFF;
    }
    case 16:
      return read16(offset & ~1u);
    case 32: {
      // Two bus cycles, low halfword first.
      uint32_t low = read16(offset & ~1u);
      uint32_t high = read16((offset + 2) & (kSize - 2));
      return low | high << 16;
    }
    default:
      throw std::invalid_argument("flash read of width " + std::to_string(width));
  }
}

uint16_t NorFlash::read16(uint32_t offset) {
  if (powerLost_) return 0xFFFF;
  settle();
  touch(offset);
  switch (state_) {
    case kBusy:
      return status_read();
    case kAutoselect:
      return autoselect_word(offset);
    default:
      return word(offset);
  }
}

uint16_t NorFlash::autoselect_word(uint32_t offset) const {
  // The identification words repeat in every sector, selected by the low address lines.
  switch ((offset >> 1) & 0xFF) {
    case 0:
      return config_.makerWord;
    case 1:
      return config_.deviceWord;
    default:
      return 0;  // sector protection and the rest: unprotected, nothing more to say
  }
}

uint16_t NorFlash::status_read() {
  const uint64_t now = clock_.now_ns;
  toggle_ ^= kDq6;
  uint16_t status = toggle_;
  if (op_.erase) {
    status |= kDq3;
  } else {
    status |= uint16_t(~op_.value & kDq7);
  }
  if (now >= op_.limitNs) status |= kDq5;
  // Nothing changes until the next of these moments, so the poll may as well
  // read there; the status just returned is the one a real poll sees before it.
  uint64_t next = op_.doneNs;
  if (now < op_.limitNs && op_.limitNs < next) next = op_.limitNs;
  if (next != kNever) clock_.advance_to(next);
  return status;
}

void NorFlash::settle_due() {
  const uint64_t now = clock_.now_ns;
  if (now >= op_.doneNs) {
    complete();
  } else if (now >= op_.limitNs && op_.doneNs == kNever && !op_.reported) {
    op_.reported = true;
    emit(op_.erase ? FlashEvent::kEraseFailed : FlashEvent::kProgramFailed, op_.limitNs, op_.sector,
         op_.offset, op_.erase ? word(op_.offset) : op_.value, "time limit exceeded");
  }
}

void NorFlash::complete() {
  state_ = kRead;
  if (config_.reportBusy) emit(FlashEvent::kIdle, op_.doneNs, op_.sector, op_.offset, 0);
  if (op_.erase) {
    complete_erase();
    return;
  }
  set_word(op_.offset, op_.result);
  if (op_.failed || op_.weak) complete_odd_program();
}

void NorFlash::complete_odd_program() {
  if (op_.failed) {
    emit(FlashEvent::kProgramFailed, op_.doneNs, op_.sector, op_.offset, op_.result, "word reads back wrong");
  }
  if (op_.weak) {
    // The cell holds for now; it lets go once the bus moves elsewhere.
    uint16_t zeros = uint16_t(~op_.result);
    if (zeros) {
      weakPending_ = op_.offset;
      weakBit_ = uint16_t(zeros & -zeros);
    }
  }
}

void NorFlash::complete_erase() {
  const uint32_t start = sector_start(op_.sector);
  const uint32_t end = sector_start(op_.sector + 1);
  std::fill(array_.begin() + start, array_.begin() + end, 0xFF);
  if (weakPending_ != kNoWord && weakPending_ >= start && weakPending_ < end) weakPending_ = kNoWord;
  if (op_.failed) {
    set_word(start, op_.result);
    emit(FlashEvent::kEraseFailed, op_.doneNs, op_.sector, start, op_.result, "sector not blank");
  } else {
    emit(FlashEvent::kEraseDone, op_.doneNs, op_.sector, start, 0xFFFF);
  }
}

void NorFlash::weaken() {
  set_word(weakPending_, uint16_t(word(weakPending_) | weakBit_));
  weakPending_ = kNoWord;
}

void NorFlash::write_slow(unsigned width, uint32_t offset, uint32_t value) {
  if (powerLost_) return;
  if (width != 8 && width != 16 && width != 32) {
    throw std::invalid_argument("flash write of width " + std::to_string(width));
  }
  offset &= kSize - 1;
  ++writes_;
  settle();
  touch(offset & ~1u);
  if (state_ == kBusy) {
    if (width == 16) {
      busy_write(offset & ~1u, value);
    } else {
      violation(width, offset, value, "not a 16-bit cycle (ignored while busy)");
    }
  } else if (width != 16) {
    violation(width, offset, value, "not a 16-bit cycle");
    state_ = kRead;
  } else {
    command(offset & ~1u, value & 0xFFFF);
  }
  if (writes_ == cutAfterWrites_) cut_power();
}

void NorFlash::busy_write(uint32_t offset, uint32_t value) {
  // A busy part takes nothing but read/reset, and that only once it has given up
  // (DQ5): before that the operation runs on.
  if (value == 0xF0) {
    if (clock_.now_ns >= op_.limitNs) {
      abort_operation();
    } else {
      violation(16, offset, value, "reset while busy, before the time limit (ignored)");
    }
    return;
  }
  violation(16, offset, value, "write while busy (ignored)");
}

void NorFlash::command(uint32_t offset, uint32_t value) {
  if (state_ == kProgramSetup) {
    start_program(offset, uint16_t(value));
    return;
  }
  if (value == 0xF0) {  // read/reset, at any address
    state_ = kRead;
    return;
  }
  const char* why = nullptr;
  switch (state_) {
    case kRead:
    case kAutoselect:
      if (offset == kUnlockOffset1 && value == 0xAA) {
        state_ = kUnlock1;
        return;
      }
      why = state_ == kRead ? "not a command start in read-array mode" : "not reset or unlock in autoselect";
      break;
    case kUnlock1:
    case kEraseUnlock1:
      if (offset == kUnlockOffset2 && value == 0x55) {
        state_ = state_ == kUnlock1 ? kUnlock2 : kEraseUnlock2;
        return;
      }
      why = "wrong second unlock cycle (0x55 at 0x5554 expected)";
      break;
    case kUnlock2:
      if (offset == kUnlockOffset1) {
        if (value == 0x90) {
          state_ = kAutoselect;
          return;
        }
        if (value == 0xA0) {
          state_ = kProgramSetup;
          return;
        }
        if (value == 0x80) {
          state_ = kEraseSetup;
          return;
        }
      }
      why = "not a command after the unlock cycles";
      break;
    case kEraseSetup:
      if (offset == kUnlockOffset1 && value == 0xAA) {
        state_ = kEraseUnlock1;
        return;
      }
      why = "wrong first unlock cycle of the erase";
      break;
    case kEraseUnlock2:
      if (value == 0x30) {
        start_erase(offset);
        return;
      }
      why = "not a sector erase (0x30) after the erase unlock cycles";
      break;
    case kProgramSetup:
    case kBusy:
    case kOff:
      break;
  }
  violation(16, offset, value, why);
  state_ = kRead;
}

const FlashFault* NorFlash::take_fault(bool erase, uint32_t where) {
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    const FlashFault& fault = config_.faults[i];
    if (faultUsed_[i] || fault.kind == FlashFault::kWeak || fault.where != where) continue;
    bool eraseFault = fault.kind == FlashFault::kEraseFail || fault.kind == FlashFault::kEraseLateFail ||
                      fault.kind == FlashFault::kEraseTimeout;
    if (eraseFault != erase) continue;
    faultUsed_[i] = true;
    return &fault;
  }
  return nullptr;
}

void NorFlash::start_program(uint32_t offset, uint16_t value) {
  const uint64_t now = clock_.now_ns;
  const int sector = sector_of(offset);
  if (!programmedSinceErase_[sector]) note_sector_programming(sector, offset, value);
  const uint16_t old = word(offset);
  op_.erase = false;
  op_.sector = sector;
  op_.offset = offset;
  op_.value = value;
  op_.result = uint16_t(old & value);
  op_.startNs = now;
  // A cell cannot be programmed from 0 back to 1: the part keeps trying until its time limit.
  op_.stuck = (value & ~old) != 0;
  op_.doneNs = op_.stuck ? kNever : now + config_.timing.programNs;
  op_.limitNs = kNever;
  op_.failed = op_.weak = op_.reported = false;
  if (hasFaults_) apply_program_faults(old);
  const uint64_t limit = now + config_.timing.programLimitNs;
  if (op_.doneNs > limit) op_.limitNs = limit;
  state_ = kBusy;
  if (config_.reportBusy) emit(FlashEvent::kBusy, now, sector, op_.offset, 1);
}

void NorFlash::note_sector_programming(int sector, uint32_t offset, uint16_t value) {
  programmedSinceErase_[sector] = true;
  written_.push_back(sector);
  emit(FlashEvent::kProgramSectorStart, clock_.now_ns, sector, offset, value);
}

void NorFlash::apply_program_faults(uint16_t old) {
  const uint64_t now = clock_.now_ns;
  if (const FlashFault* fault = take_fault(false, op_.offset)) {
    switch (fault->kind) {
      case FlashFault::kProgramFail:
        op_.doneNs = now + config_.timing.programNs;
        op_.failed = true;
        break;
      case FlashFault::kProgramLateFail:
        op_.doneNs = now + config_.timing.programLimitNs + config_.timing.programNs;
        op_.failed = true;
        break;
      default:
        op_.doneNs = kNever;
        break;
    }
    if (op_.failed) op_.result = spoil(op_.result, old);
  }
  for (WeakWord& weak : weak_) {
    if (weak.offset == op_.offset && weak.remaining > 0) {
      --weak.remaining;
      op_.weak = true;
    }
  }
}

void NorFlash::start_erase(uint32_t offset) {
  const uint64_t now = clock_.now_ns;
  const int sector = sector_of(offset);
  const uint32_t start = sector_start(sector);
  erased_.push_back(sector);
  programmedSinceErase_[sector] = false;
  emit(FlashEvent::kEraseStart, now, sector, start, 0xFFFF);
  op_ = Operation{};
  op_.erase = true;
  op_.sector = sector;
  op_.offset = start;
  op_.result = 0xFFFF;
  op_.startNs = now;
  op_.doneNs = now + config_.timing.eraseNs;
  if (hasFaults_) {
    if (const FlashFault* fault = take_fault(true, uint32_t(sector))) {
      switch (fault->kind) {
        case FlashFault::kEraseFail:
          op_.failed = true;
          break;
        case FlashFault::kEraseLateFail:
          op_.doneNs = now + config_.timing.eraseLimitNs + config_.timing.eraseNs;
          op_.failed = true;
          break;
        default:
          op_.doneNs = kNever;
          break;
      }
      if (op_.failed) op_.result = kEraseLeftover;
    }
  }
  const uint64_t limit = now + config_.timing.eraseLimitNs;
  if (op_.doneNs > limit) op_.limitNs = limit;
  state_ = kBusy;
  if (config_.reportBusy) emit(FlashEvent::kBusy, now, sector, op_.offset, 1);
}

void NorFlash::abort_operation() {
  // A reset after the time limit stops the part where it gave up; what it had not
  // finished stays as it was. A word that needed a 0 back to 1 has had the cells
  // cleared that could be: it holds the old value AND the new.
  if (!op_.erase && op_.stuck) set_word(op_.offset, uint16_t(word(op_.offset) & op_.value));
  state_ = kRead;
  if (config_.reportBusy) emit(FlashEvent::kIdle, clock_.now_ns, op_.sector, op_.offset, 0);
}

void NorFlash::cut_power() {
  if (powerLost_) return;
  settle();
  if (state_ == kBusy) {
    interrupt_operation();
    if (config_.reportBusy) emit(FlashEvent::kIdle, clock_.now_ns, op_.sector, op_.offset, 0);
  }
  state_ = kOff;
  powerLost_ = true;
  weakPending_ = kNoWord;
}

void NorFlash::interrupt_operation() {
  const uint64_t elapsed = clock_.now_ns - op_.startNs;
  uint64_t prng = config_.seed ^ (uint64_t(op_.offset) * 0xD6E8FEB86659FD93ull) ^ (op_.erase ? 0x5A5A : 0);
  if (!op_.erase) {
    // Some of the cells on their way to 0 got there; a word that needs a 0 back to 1
    // has had all it can get once a program time has passed.
    const uint16_t old = word(op_.offset);
    const uint16_t toClear = uint16_t(old & ~op_.value);
    const bool all = op_.stuck && elapsed >= config_.timing.programNs;
    const uint16_t cleared = all ? toClear : uint16_t(splitmix64(prng) & toClear);
    set_word(op_.offset, uint16_t(old & ~cleared));
    return;
  }
  // How far the erase had got, from 0 to just below 1; an erase that never ends
  // stalls near its end.
  const uint64_t duration = op_.doneNs != kNever ? op_.doneNs - op_.startNs : config_.timing.eraseNs;
  double progress = duration ? double(elapsed) / double(duration) : 1.0;
  if (progress > 0.999) progress = 0.999;
  interrupt_erase(op_.sector, progress, prng);
}

// The part erases a sector in two steps: it first programs every word to 0x0000 in
// address order (so that all cells start the erase alike), then erase pulses raise
// all cells together. Cells differ in how fast they rise: each word has its own
// seed-chosen point in the second step, and its bits spread a little around it.
void NorFlash::interrupt_erase(int sector, double progress, uint64_t prng) {
  const uint32_t start = sector_start(sector);
  const uint32_t end = sector_start(sector + 1);
  const uint32_t words = (end - start) / 2;
  const double preprogram = config_.timing.preprogramPercent / 100.0;
  if (progress < preprogram) {
    const double done = progress / preprogram * words;
    const uint32_t whole = uint32_t(done);
    for (uint32_t n = 0; n < whole; ++n) set_word(start + 2 * n, 0x0000);
    // The word being programmed when the power went has some of its cells down.
    if (whole < words && done > whole) {
      const uint32_t at = start + 2 * whole;
      set_word(at, uint16_t(word(at) & splitmix64(prng)));
    }
    return;
  }
  const double raised = preprogram < 1.0 ? (progress - preprogram) / (1.0 - preprogram) : 1.0;
  constexpr double kSpread = 0.1;  // how far a word's cells lie apart
  for (uint32_t offset = start; offset < end; offset += 2) {
    const double point = double(splitmix64(prng) >> 11) / double(1ull << 53) * (1.0 - kSpread);
    uint64_t bits = splitmix64(prng);
    uint16_t value = 0;
    for (int bit = 0; bit < 16; ++bit, bits >>= 4) {
      if (point + kSpread * double(bits & 0xF) / 16.0 < raised) value = uint16_t(value | 1u << bit);
    }
    set_word(offset, value);
  }
}

void NorFlash::violation(unsigned width, uint32_t offset, uint32_t value, const char* why) {
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 " ns: %u-bit write of 0x%04" PRIX32 " at 0x%06" PRIX32 ": %s",
                clock_.now_ns, width, value, offset, why);
  violations_.emplace_back(text);
  emit(FlashEvent::kViolation, clock_.now_ns, sector_of(offset), offset, value, text);
}

void NorFlash::emit(FlashEvent::Kind kind, uint64_t timeNs, int sector, uint32_t offset, uint32_t value,
                    std::string text) {
  if (!onEvent) return;
  onEvent(FlashEvent{timeNs, kind, sector, offset, value, std::move(text)});
}

}  // namespace sim

#include "sim/nor_flash.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "sim/flash_cfi.h"
#include "sim/flash_fault.h"
#include "sim/text_format.h"

namespace sim {

namespace {

// Kinds of note, each made once.
constexpr unsigned kNoteHighData = 1;
constexpr unsigned kNoteAddress = 2;
constexpr unsigned kNoteSuspendIgnored = 4;

// Status bits while an embedded operation runs (DQ6 and DQ5 are the class's own).
constexpr uint16_t kDq7 = NorFlash::kDq7;
constexpr uint16_t kDq3 = 0x08;  // the sector erase window has closed
constexpr uint16_t kDq2 = 0x04;  // toggles on reads of a sector chosen for erasure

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
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    const FlashFault& fault = config_.faults[i];
    if (fault.kind == FlashFault::kWeak) weak_.push_back({fault.where & ~1u, fault.count, int(i)});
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

const char* NorFlash::mode_name() const {
  switch (state_) {
    case kRead:
      return "read";
    case kAutoselect:
      return "autoselect";
    case kBusy:
      return op_.erase ? "erase" : "program";
    case kOff:
      return "off";
    default:
      return "command";  // within a command's unlock or setup cycles
  }
}

uint32_t NorFlash::sector_start(int sector) {
  if (sector <= kSmallSectors) return uint32_t(sector) * kSmallSector;
  return uint32_t(sector - kSmallSectors + 1) * kLargeSector;
}

uint32_t NorFlash::read_general(unsigned width, uint32_t offset) {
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

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------

uint16_t NorFlash::read16(uint32_t offset) {
  if (powerLost_) return 0xFFFF;
  settle();
  return read16_settled(offset);
}

uint16_t NorFlash::read16_settled(uint32_t offset) {
  touch(offset);
  switch (state_) {
    case kBusy:
      return status_read(offset);
    case kAutoselect:
      return autoselect_word(offset);
    case kCfi:
      return cfi_word(config_.timing, offset >> 1);
    default:
      if (held_ && erase_.selected[sector_of(offset)]) return suspended_status();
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

uint16_t NorFlash::status_read(uint32_t offset) {
  if (!op_.erase) return program_status();
  toggle_ ^= kDq6;
  uint16_t status = toggle_;
  if (erase_.begun) status |= kDq3;
  if (erase_.selected[sector_of(offset)]) toggle2_ ^= kDq2;
  status |= toggle2_;
  return status_time(status);
}

// A sector of a suspended erase: DQ7 high, DQ6 still, DQ2 toggling.
uint16_t NorFlash::suspended_status() {
  toggle2_ ^= kDq2;
  return uint16_t(kDq7 | toggle_ | toggle2_);
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

void NorFlash::recompute_next() {
  const uint64_t now = clock_.nowNs;
  uint64_t next = op_.doneNs;
  if (op_.limitNs > now && op_.limitNs < next) next = op_.limitNs;
  if (op_.erase) {
    if (!erase_.begun && erase_.windowEndNs < next) next = erase_.windowEndNs;
    if (erase_.suspendAtNs < next) next = erase_.suspendAtNs;
  }
  nextNs_ = next;
}

void NorFlash::settle_due() {
  const uint64_t now = clock_.nowNs;
  if (op_.erase) {
    if (!erase_.begun && now >= erase_.windowEndNs) begin_erase(erase_.windowEndNs);
    if (now >= erase_.suspendAtNs && erase_.suspendAtNs < op_.doneNs) {
      suspend(erase_.suspendAtNs);
      return;
    }
  }
  // An operation that ends just as DQ5 rises shows DQ5 to one read first.
  if (now >= op_.doneNs && (op_.doneNs != op_.limitNs || op_.dq5Shown)) {
    complete();
    return;
  }
  if (now >= op_.limitNs && op_.doneNs == kNever && !op_.reported) {
    op_.reported = true;
    emit(op_.erase ? FlashEvent::kEraseFailed : FlashEvent::kProgramFailed, op_.limitNs, op_.sector,
         op_.offset, op_.erase ? word(op_.offset) : op_.value, "time limit exceeded", op_.fault);
  }
  recompute_next();
}

void NorFlash::complete() {
  state_ = kRead;
  if (config_.reportBusy) emit(FlashEvent::kIdle, op_.doneNs, op_.sector, op_.offset, 0);
  nextNs_ = kNever;
  if (op_.erase) {
    complete_erase();
    return;
  }
  set_word(op_.offset, op_.result);
  if (op_.failed || op_.weak) complete_odd_program();
}

void NorFlash::complete_odd_program() {
  if (op_.failed) {
    emit(FlashEvent::kProgramFailed, op_.doneNs, op_.sector, op_.offset, op_.result, "word reads back wrong",
         op_.fault);
  }
  if (op_.weak) {
    // The cell holds for now; it lets go once the bus moves elsewhere.
    uint16_t zeros = uint16_t(~op_.result);
    if (zeros) {
      weakPending_ = op_.offset;
      weakBit_ = uint16_t(zeros & -zeros);
      weakPendingFault_ = op_.weakFault;
    }
  }
}

void NorFlash::complete_erase() {
  for (const EraseStep& step : erase_.steps)
    finish_step(step, later(erase_.workStartNs, later(step.fromNs, step.ns)));
  erase_ = Erase{};
}

void NorFlash::finish_step(const EraseStep& step, uint64_t endNs) {
  const uint32_t start = sector_start(step.sector);
  const uint32_t end = sector_start(step.sector + 1);
  std::fill(array_.begin() + start, array_.begin() + end, 0xFF);
  if (weakPending_ != kNoWord && weakPending_ >= start && weakPending_ < end) weakPending_ = kNoWord;
  if (step.failed) {
    set_word(start, kEraseLeftover);
    emit(FlashEvent::kEraseFailed, endNs, step.sector, start, kEraseLeftover, "sector not blank", step.fault);
  } else {
    emit(FlashEvent::kEraseDone, endNs, step.sector, start, 0xFFFF);
  }
}

void NorFlash::weaken() {
  const uint16_t weakened = uint16_t(word(weakPending_) | weakBit_);
  set_word(weakPending_, weakened);
  // The weak fault takes effect here: the trace shows it like the other faults.
  emit(FlashEvent::kWeakWordFailed, clock_.nowNs, sector_of(weakPending_), weakPending_, weakened,
       "weak word lost a bit, reads " + hex_width(weakened, 4), weakPendingFault_);
  weakPending_ = kNoWord;
}

// ---------------------------------------------------------------------------
// Writes
// ---------------------------------------------------------------------------

void NorFlash::write_general(unsigned width, uint32_t offset, uint32_t value) {
  if (powerLost_) return;
  if (width != 8 && width != 16 && width != 32) {
    throw std::invalid_argument("flash write of width " + std::to_string(width));
  }
  offset &= kSize - 1;
  ++writes_;
  statusReads_ = 0;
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
  const uint32_t data = value & 0xFF;
  if (op_.erase && !erase_.chip) {
    if (!erase_.begun) {
      // The erase window: a further sector, a suspend, or the erase is off.
      if (data == kCommandSectorErase) {
        choose_sector(offset);
      } else if (data == kCommandEraseSuspend) {
        begin_erase(clock_.nowNs);
        suspend(clock_.nowNs);
      } else {
        if (data != kCommandReset)
          violation(16, offset, value,
                    "not a sector erase or suspend inside the erase window (erase cancelled)");
        cancel_erase();
      }
      return;
    }
    if (data == kCommandEraseSuspend) {
      if (erase_.suspendAtNs == kNever) {
        erase_.suspendAtNs = later(clock_.nowNs, config_.timing.suspendNs);
        recompute_next();
      }
      return;
    }
  } else if (data == kCommandEraseSuspend) {
    note(kNoteSuspendIgnored, "erase suspend during a program or a chip erase: the part ignores it");
    return;
  }
  // Read/reset is taken only once the part has given up (DQ5): before that the
  // operation runs on.
  if (data == kCommandReset) {
    if (clock_.nowNs >= op_.limitNs) {
      abort_operation();
    } else {
      violation(16, offset, value, "reset while busy, before the time limit (ignored)");
    }
    return;
  }
  violation(16, offset, value, "write while busy (ignored)");
}

void NorFlash::note_ignored_bits(uint32_t full, uint32_t wordAddress, uint32_t value) {
  note_high_data(value);
  if (full != wordAddress && full != long_form(wordAddress)) {
    note(kNoteAddress, "command cycle at word " + hex_width(full, 6) + ": the part decodes A10 to A0 only (" +
                           hex_width(wordAddress, 3) + ")");
  }
}

void NorFlash::note_high_data(uint32_t value) {
  if ((value & 0xFF00) == 0) return;
  note(kNoteHighData, "command cycle " + hex_width(value, 4) + ": the part ignores DQ15 to DQ8");
}

// The rest of the decoder: every cycle that command()'s likely arms leave, which
// none of them has taken. The data bits above DQ7 are noted first, then the
// unlock bypass, read/reset and the arms of each state are tried in turn.
void NorFlash::other_command(uint32_t offset, uint32_t value) {
  const uint32_t data = value & 0xFF;
  note_high_data(value);
  if (bypass_ && bypass_command(offset, value)) return;
  if (data == kCommandReset) {  // read/reset, at any address
    state_ = state_ == kCfi && cfiFromAutoselect_ ? kAutoselect : kRead;
    return;
  }
  const char* why = nullptr;
  switch (state_) {
    case kAutoselect:
      if (is_cycle(offset, value, kUnlockAddress1, kUnlockData1)) {
        state_ = kUnlock1;
        return;
      }
      [[fallthrough]];
    case kRead:  // its unlock cycle is a likely arm
      if (is_cycle(offset, value, kCfiAddress, kCommandCfiQuery)) {
        cfiFromAutoselect_ = state_ == kAutoselect;
        state_ = kCfi;
        return;
      }
      if (held_ && state_ == kRead && data == kCommandSectorErase) {
        resume();
        return;
      }
      if (held_ && data == kCommandEraseSuspend) return;  // already suspended
      why = state_ == kRead ? "not a command start in read-array mode" : "not reset or unlock in autoselect";
      break;
    case kEraseUnlock1:
      if (is_cycle(offset, value, kUnlockAddress2, kUnlockData2)) {
        state_ = kEraseUnlock2;
        return;
      }
      [[fallthrough]];
    case kUnlock1:  // its unlock cycle is a likely arm
      why = "wrong second unlock cycle (0x55 at word 0x2AA expected)";
      break;
    case kUnlock2:  // the program command is a likely arm
      if (is_cycle(offset, value, kUnlockAddress1, kCommandAutoselect)) {
        state_ = kAutoselect;
        return;
      }
      if (!held_ && is_cycle(offset, value, kUnlockAddress1, kCommandEraseSetup)) {
        state_ = kEraseSetup;
        return;
      }
      if (!held_ && is_cycle(offset, value, kUnlockAddress1, kCommandUnlockBypass)) {
        bypass_ = true;
        state_ = kRead;
        return;
      }
      why = held_ ? "not a program or autoselect while an erase is suspended"
                  : "not a command after the unlock cycles";
      break;
    case kCfi:
      why = "not reset in the CFI query";
      break;
    case kEraseSetup:
      if (is_cycle(offset, value, kUnlockAddress1, kUnlockData1)) {
        state_ = kEraseUnlock1;
        return;
      }
      why = "wrong first unlock cycle of the erase";
      break;
    case kEraseUnlock2:
      if (data == kCommandSectorErase) {
        choose_sector(offset);
        return;
      }
      if (is_cycle(offset, value, kUnlockAddress1, kCommandChipErase)) {
        start_chip_erase();
        return;
      }
      why = "not a sector erase (0x30) or chip erase (0x10) after the erase unlock cycles";
      break;
    case kProgramSetup:  // a likely arm
    case kBypassResetSetup:
    case kBusy:
    case kOff:
      break;
  }
  violation(16, offset, value, why);
  state_ = kRead;
}

// Unlock bypass: a program needs no unlock cycles; 0x90, 0x00 leaves. True when
// the cycle was the bypass's to take.
bool NorFlash::bypass_command(uint32_t offset, uint32_t value) {
  const uint32_t data = value & 0xFF;
  if (state_ == kRead) {
    if (data == kCommandProgram) {
      state_ = kProgramSetup;
    } else if (data == kCommandAutoselect) {
      state_ = kBypassResetSetup;
    } else {
      violation(16, offset, value, "not a program (0xA0) or bypass reset (0x90) in unlock bypass");
    }
    return true;
  }
  if (state_ == kBypassResetSetup) {
    if (data == kCommandBypassReset) {
      bypass_ = false;
    } else {
      violation(16, offset, value, "not 0x00 after 0x90 in unlock bypass");
    }
    state_ = kRead;
    return true;
  }
  return false;
}

void NorFlash::note(unsigned kind, const std::string& text) {
  if (noted_ & kind) return;
  noted_ |= kind;
  char at[32];
  std::snprintf(at, sizeof at, "%" PRIu64 " ns: ", clock_.nowNs);
  notes_.push_back(at + text);
  if (onNote) onNote(text);
}

std::optional<NorFlash::TakenFault> NorFlash::take_fault(bool erase, uint32_t where) {
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    const FlashFault& fault = config_.faults[i];
    if (faultUsed_[i] || fault.where != where) continue;
    // Program and erase faults end their operation in the same few ways.
    const FlashFaultKind& kind = flash_fault_kind(fault.kind);
    if (!kind.end || (kind.target == FaultTarget::kSector) != erase) continue;
    faultUsed_[i] = true;
    return TakenFault{*kind.end, int(i)};
  }
  return std::nullopt;
}

uint64_t NorFlash::faulted_ns(FaultEnd end, uint64_t normalNs, uint64_t limitNs) {
  switch (end) {
    case FaultEnd::kWrongResult:
      return normalNs;
    case FaultEnd::kWrongResultAtLimit:
      return limitNs;  // just as DQ5 rises
    case FaultEnd::kNever:
      break;
  }
  return kNever;
}

// ---------------------------------------------------------------------------
// Program
// ---------------------------------------------------------------------------

void NorFlash::start_program(uint32_t offset, uint16_t value) {
  const uint64_t now = clock_.nowNs;
  const int sector = sector_of(offset);
  if (held_ && erase_.selected[sector]) {
    refuse_program_while_suspended(offset, value);
    return;
  }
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
  op_.doneNs = op_.stuck ? kNever : later(now, config_.timing.programNs);
  op_.limitNs = kNever;
  op_.failed = op_.weak = op_.reported = op_.late = op_.dq5Shown = false;
  op_.fault = op_.weakFault = -1;
  if (hasFaults_) apply_program_faults(old);
  const uint64_t limit = later(now, config_.timing.programLimitNs);
  if (op_.doneNs > limit || op_.late) op_.limitNs = limit;
  nextNs_ = op_.doneNs < op_.limitNs ? op_.doneNs : op_.limitNs;
  state_ = kBusy;
  if (config_.reportBusy) report_program_busy();
}

void NorFlash::refuse_program_while_suspended(uint32_t offset, uint16_t value) {
  violation(16, offset, value, "program in a sector whose erase is suspended (ignored)");
  state_ = kRead;
}

void NorFlash::report_program_busy() { emit(FlashEvent::kBusy, op_.startNs, op_.sector, op_.offset, 1); }

void NorFlash::note_sector_programming(int sector, uint32_t offset, uint16_t value) {
  programmedSinceErase_[sector] = true;
  written_.push_back(sector);
  emit(FlashEvent::kProgramSectorStart, clock_.nowNs, sector, offset, value);
}

void NorFlash::apply_program_faults(uint16_t old) {
  const uint64_t now = clock_.nowNs;
  if (std::optional<TakenFault> taken = take_fault(false, op_.offset)) {
    const FaultEnd end = taken->end;
    const uint64_t ns = faulted_ns(end, config_.timing.programNs, config_.timing.programLimitNs);
    op_.doneNs = later(now, ns);
    op_.failed = end != FaultEnd::kNever;
    op_.late = end == FaultEnd::kWrongResultAtLimit;
    op_.fault = taken->fault;
    if (op_.failed) op_.result = spoil(op_.result, old);
  }
  // One weak switch a programming, as each of the other faults acts on one operation.
  for (WeakWord& weak : weak_) {
    if (weak.offset == op_.offset && weak.remaining > 0) {
      --weak.remaining;
      op_.weak = true;
      op_.weakFault = weak.fault;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Erase
// ---------------------------------------------------------------------------

// A 0x30 at a sector: the first opens the erase window, each further one inside it
// adds its sector and opens the window anew.
void NorFlash::choose_sector(uint32_t offset) {
  const uint64_t now = clock_.nowNs;
  const int sector = sector_of(offset);
  if (state_ != kBusy) {
    erase_ = Erase{};
    erase_.active = true;
    op_ = Operation{};
    op_.erase = true;
    op_.sector = sector;
    op_.offset = sector_start(sector);
    op_.startNs = now;
    state_ = kBusy;
    if (config_.reportBusy) emit(FlashEvent::kBusy, now, sector, op_.offset, 1);
  }
  if (!erase_.selected[sector]) {
    erase_.selected[sector] = true;
    erased_.push_back(sector);
    programmedSinceErase_[sector] = false;
    emit(FlashEvent::kEraseStart, now, sector, sector_start(sector), 0xFFFF);
  }
  erase_.windowEndNs = later(now, config_.timing.eraseWindowNs);
  recompute_next();
}

void NorFlash::start_chip_erase() {
  const uint64_t now = clock_.nowNs;
  erase_ = Erase{};
  erase_.active = true;
  erase_.chip = true;
  op_ = Operation{};
  op_.erase = true;
  op_.startNs = now;
  state_ = kBusy;
  if (config_.reportBusy) emit(FlashEvent::kBusy, now, 0, 0, 1);
  for (int sector = 0; sector < kSectorCount; ++sector) {
    erase_.selected[sector] = true;
    erased_.push_back(sector);
    programmedSinceErase_[sector] = false;
    emit(FlashEvent::kEraseStart, now, sector, sector_start(sector), 0xFFFF);
  }
  begin_erase(now);
}

// The window has closed: the chosen sectors are erased one after another.
void NorFlash::begin_erase(uint64_t atNs) {
  const FlashTiming& t = config_.timing;
  erase_.begun = true;
  erase_.windowEndNs = kNever;
  erase_.workStartNs = atNs;
  erase_.steps.clear();
  uint64_t from = 0;
  for (int sector = 0; sector < kSectorCount && from != kNever; ++sector) {
    if (!erase_.selected[sector]) continue;
    EraseStep step{sector, from, t.eraseNs, kNever, false, -1};
    if (hasFaults_) {
      if (std::optional<TakenFault> taken = take_fault(true, uint32_t(sector))) {
        step.ns = faulted_ns(taken->end, t.eraseNs, t.eraseLimitNs);
        if (taken->end == FaultEnd::kWrongResultAtLimit) step.limitNs = t.eraseLimitNs;
        step.failed = taken->end != FaultEnd::kNever;
        step.fault = taken->fault;
      }
    }
    if (step.ns > t.eraseLimitNs) step.limitNs = t.eraseLimitNs;
    erase_.steps.push_back(step);
    from = later(from, step.ns);
  }
  erase_.totalNs = from;
  op_.startNs = atNs;
  schedule_erase_end();
}

// The operation's end and DQ5 moment on the clock, from the erase's own time.
void NorFlash::schedule_erase_end() {
  op_.doneNs = later(erase_.workStartNs, erase_.totalNs);
  op_.limitNs = kNever;
  for (const EraseStep& step : erase_.steps) {
    if (step.limitNs != kNever) {
      op_.limitNs = later(later(erase_.workStartNs, step.fromNs), step.limitNs);
      op_.sector = step.sector;
      op_.offset = sector_start(step.sector);
      op_.fault = step.fault;
      break;
    }
  }
  recompute_next();
}

void NorFlash::suspend(uint64_t atNs) {
  erase_.heldWorkNs = atNs - erase_.workStartNs;
  erase_.suspendAtNs = kNever;
  held_ = true;
  state_ = kRead;
  op_.doneNs = op_.limitNs = kNever;
  nextNs_ = kNever;
  if (config_.reportBusy) emit(FlashEvent::kIdle, atNs, op_.sector, op_.offset, 0);
}

void NorFlash::resume() {
  held_ = false;
  erase_.workStartNs = clock_.nowNs - erase_.heldWorkNs;
  op_ = Operation{};
  op_.erase = true;
  op_.startNs = erase_.workStartNs;
  state_ = kBusy;
  schedule_erase_end();
  if (config_.reportBusy) emit(FlashEvent::kBusy, clock_.nowNs, op_.sector, op_.offset, 1);
}

void NorFlash::cancel_erase() {
  int chosen = 0;
  for (bool s : erase_.selected) chosen += s;
  erased_.resize(erased_.size() - size_t(chosen));
  erase_ = Erase{};
  state_ = kRead;
  op_.doneNs = op_.limitNs = kNever;
  nextNs_ = kNever;
  if (config_.reportBusy) emit(FlashEvent::kIdle, clock_.nowNs, op_.sector, op_.offset, 0);
}

uint64_t NorFlash::erase_work_ns() const {
  if (held_) return erase_.heldWorkNs;
  if (!erase_.begun) return 0;
  return clock_.nowNs - erase_.workStartNs;
}

// ---------------------------------------------------------------------------
// Reset after a time-out, power cut
// ---------------------------------------------------------------------------

void NorFlash::abort_operation() {
  // A reset after the time limit stops the part where it gave up: the sectors of
  // an erase that were done are erased; what it had not finished stays as it was.
  // A word that needed a 0 back to 1 has had the cells cleared that could be: it
  // holds the old value AND the new.
  state_ = kRead;
  nextNs_ = kNever;
  if (config_.reportBusy) emit(FlashEvent::kIdle, clock_.nowNs, op_.sector, op_.offset, 0);
  if (!op_.erase) {
    if (op_.stuck) set_word(op_.offset, uint16_t(word(op_.offset) & op_.value));
    return;
  }
  const uint64_t work = erase_work_ns();
  for (const EraseStep& step : erase_.steps) {
    if (step.ns != kNever && later(step.fromNs, step.ns) <= work)
      finish_step(step, later(erase_.workStartNs, later(step.fromNs, step.ns)));
  }
  erase_ = Erase{};
}

void NorFlash::cut_power() {
  if (powerLost_) return;
  settle();
  if (state_ == kBusy) {
    interrupt_operation();
    if (config_.reportBusy) emit(FlashEvent::kIdle, clock_.nowNs, op_.sector, op_.offset, 0);
  }
  if (held_) interrupt_erase_steps();
  state_ = kOff;
  powerLost_ = true;
  weakPending_ = kNoWord;
}

std::vector<uint8_t> NorFlash::contents_if_cut(uint64_t seed) const {
  // The cut settles and tears only the copy: the clock is read, never moved, and
  // the copy reports to nobody.
  NorFlash copy(*this);
  copy.onEvent = nullptr;
  copy.config_.seed = seed;
  copy.cut_power();
  return std::move(copy.array_);
}

void NorFlash::interrupt_operation() {
  if (op_.erase) {
    interrupt_erase_steps();
    return;
  }
  const uint64_t elapsed = clock_.nowNs - op_.startNs;
  uint64_t prng = config_.seed ^ (uint64_t(op_.offset) * 0xD6E8FEB86659FD93ull);
  // Some of the cells on their way to 0 got there; a word that needs a 0 back to 1
  // has had all it can get once a program time has passed.
  const uint16_t old = word(op_.offset);
  const uint16_t toClear = uint16_t(old & ~op_.value);
  const bool all = op_.stuck && elapsed >= config_.timing.programNs;
  const uint16_t cleared = all ? toClear : uint16_t(splitmix64(prng) & toClear);
  set_word(op_.offset, uint16_t(old & ~cleared));
}

// The erase, running or suspended, as far as its own time had got: sectors done
// are erased, the one in work part-done, the rest as they were.
void NorFlash::interrupt_erase_steps() {
  if (!erase_.active) return;
  const uint64_t work = erase_work_ns();
  for (const EraseStep& step : erase_.steps) {
    if (step.ns != kNever && later(step.fromNs, step.ns) <= work) {
      finish_step(step, later(erase_.workStartNs, later(step.fromNs, step.ns)));
    } else if (step.fromNs < work) {
      // An erase that never ends stalls near its end.
      const uint64_t ns = step.ns != kNever ? step.ns : config_.timing.eraseNs;
      double progress = double(work - step.fromNs) / double(ns);
      if (progress > 0.999) progress = 0.999;
      uint64_t prng = config_.seed ^ (uint64_t(sector_start(step.sector)) * 0xD6E8FEB86659FD93ull) ^ 0x5A5A;
      interrupt_erase(step.sector, progress, prng);
    }
  }
  erase_ = Erase{};
  held_ = false;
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
  const std::string text = text_format("%" PRIu64 " ns: %u-bit write of %s at %s: %s", clock_.nowNs, width,
                                       hex_width(value, 4).c_str(), hex_width(offset, 6).c_str(), why);
  violations_.emplace_back(text);
  emit(FlashEvent::kViolation, clock_.nowNs, sector_of(offset), offset, value, text);
}

void NorFlash::emit(FlashEvent::Kind kind, uint64_t timeNs, int sector, uint32_t offset, uint32_t value,
                    std::string text, int fault) {
  if (!onEvent) return;
  onEvent(FlashEvent{timeNs, kind, sector, offset, value, std::move(text), fault});
}

}  // namespace sim

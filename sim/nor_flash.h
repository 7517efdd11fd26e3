// A 4 MiB NOR flash on a 16-bit bus with the AMD-compatible command set: unlock
// cycles, autoselect, CFI query, word program, unlock bypass, sector erase (several
// sectors in one go, inside the erase window), chip erase, erase suspend and resume,
// read/reset, and the DQ7/DQ6/DQ5/DQ3/DQ2 status while an embedded operation runs.
// Programming only clears bits. Command cycles are decoded as a part does: the
// address on A10 to A0, the data on DQ7 to DQ0; what the part ignores is noted.
//
// How the part behaves where the datasheets leave room (sim/README.md has the table):
// - While busy it takes read/reset (0xF0) once DQ5 has risen, 0x30 and 0xB0 in a
//   sector erase, and nothing else: any other write, or a reset before DQ5, is a
//   violation and the operation runs on. After a timeout fault a reset leaves the
//   word or sector as it was. Inside the erase window any write but 0x30 and 0xB0
//   cancels the erase (a reset without a violation).
// - The sectors of one erase are erased one after another, lowest first, each in
//   the erase time and each with its own DQ5 limit.
// - A program that needs a 0 to become 1 never completes: DQ5 rises at the time
//   limit; the cells that could be cleared were, so the word holds old AND new.
// - The fail faults complete wrong: a program leaves one cell other than bit 7 on
//   the wrong side (a cell that should have cleared, else bit 0); an erase leaves
//   the sector's first word at 0xFFFE. The late variants complete just as DQ5
//   rises at their limit: the read that first shows DQ5 still gives status.
// - A fault acts at the first operation at its place and is then used up.
// - A weak word programs and polls right; at the first access elsewhere its lowest
//   0 bit turns to 1 and stays so until its sector is erased.
// - An interrupted program clears a seed-chosen part of the bits it was clearing.
// - An erase first programs the sector's words to 0x0000 in address order, then
//   raises them all together, each word at its own seed-chosen pace: an early cut
//   leaves the sector as it was with its first words at 0x0000, a late one leaves
//   it mostly erased with some words between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_timing.h"
#include "sim/sim_clock.h"

namespace sim {

struct FlashFault {
  enum Kind {
    kProgramFail,      // program@OFF completes, word reads back wrong (not in bit 7)
    kProgramLateFail,  // DQ5, then completion shown, word wrong
    kProgramTimeout,   // DQ5 and never completes
    kEraseFail,        // erase@SECTOR completes, a word is not 0xFFFF
    kEraseLateFail,    // DQ5, then completion shown, not blank
    kEraseTimeout,     // DQ5 and never completes
    kWeak,             // weak@OFF[:N]: reads back with its lowest 0 bit as 1 once another address is accessed
    kKindCount,        // not a kind: how many there are (sim/flash_fault.cpp has a row for each)
  };
  Kind kind;
  uint32_t where;      // even flash offset, or sector number for the erase faults
  uint32_t count = 1;  // weak: how many programmings of the word are weak
};

struct NorFlashConfig {
  uint16_t makerWord = 0x0001;   // autoselect word 0
  uint16_t deviceWord = 0x005F;  // autoselect word 1; its low byte is the device code
  FlashTiming timing;
  std::vector<FlashFault> faults;
  std::optional<uint64_t> powerCutAfterWrites;  // power fails right after the Nth write to the window
  uint64_t seed = 1;                            // decides what an interrupted operation leaves
  bool reportBusy = false;                      // kBusy and kIdle events: the RY/BY# line
};

// A moment of the flash's life, for the board's timed trace. timeNs is when it
// happened on the simulated clock (an operation's end is its own end time, even
// when the model learns of it at a later access).
struct FlashEvent {
  uint64_t timeNs;
  enum Kind {
    kEraseStart,          // erase command accepted; offset = sector start
    kEraseDone,           // the sector is blank
    kProgramSectorStart,  // first program command in the sector since its last erase
    kProgramFailed,       // completed wrong (value = word left), or DQ5 with no completion
    kWeakWordFailed,      // a weak word lost a bit after it polled right (value = the word now)
    kEraseFailed,         // completed not blank (value = first word), or DQ5 with no completion
    kViolation,           // a cycle the part does not accept; text says which
    kBusy,                // an embedded operation began (only with reportBusy)
    kIdle,                // it ended: completed, given up by a reset, or cut off (only with reportBusy)
  } kind;
  int sector;
  uint32_t offset;
  uint32_t value;
  std::string text;
  // The failures: the fault switch (its index in NorFlashConfig::faults) that made
  // it, or -1 for one no switch made (a word that needed a 0 back to 1).
  int fault = -1;
};

class NorFlash {
 public:
  static constexpr uint32_t kSize = 0x400000;
  static constexpr int kSectorCount = 71;

  // How an operation hit by a fault switch ends, for a program and an erase alike.
  enum class FaultEnd : uint8_t {
    kWrongResult,         // on time, but the result is wrong
    kWrongResultAtLimit,  // just as DQ5 rises, with a wrong result
    kNever,               // DQ5 rises and the operation never completes
  };

  // Status bits while an embedded operation runs.
  static constexpr uint16_t kDq7 = 0x80;
  static constexpr uint16_t kDq6 = 0x40;
  static constexpr uint16_t kDq5 = 0x20;

  NorFlash(NorFlashConfig config, SimClock& clock);

  // Contents: a missing file means a fully erased flash.
  void load(const std::vector<uint8_t>& contents);  // exactly kSize bytes
  // The array as it is; call settle() first so that an operation whose time has
  // passed without a flash access since is in it.
  const std::vector<uint8_t>& contents() const { return array_; }
  // The array moved out, for a part that is done with: nothing may touch the
  // flash afterwards.
  std::vector<uint8_t> take_contents() { return std::move(array_); }

  // Bus accesses inside the window; offset is from the window's start. A 32-bit
  // read is two 16-bit bus cycles. Writes of width 8 or 32 are protocol violations.
  // Every second status read in a row moves the clock on to the flash's next change
  // (the end of the erase window, the time limit, completion): two reads in a row
  // both give status, as a toggle-bit poll needs, and polling costs a few reads per
  // change.
  uint32_t read(unsigned width, uint32_t offset) {
    uint16_t value;
    if (width == 16 && read16_fast(offset, &value)) [[likely]]
      return value;
    return read_general(width, offset);
  }
  // An update makes millions of flash reads, nearly all of them one of two kinds: a
  // word of the array in read-array mode, and a word program's status (or its end,
  // when the clock has reached it with nothing to report). Those are answered here
  // without a call, as read_general() would answer them; false, with nothing
  // changed, for any other read.
  bool read16_fast(uint32_t offset, uint16_t* value) {
    if (!quiet_reads()) [[unlikely]]
      return false;
    const uint32_t at = offset & (kSize - 2);
    if (state_ == kRead) [[likely]] {
      *value = word(at);
      return true;
    }
    if (state_ != kBusy || op_.erase) return false;
    if (clock_.nowNs < nextNs_) {
      *value = program_status();
      return true;
    }
    if (!plain_program_done()) return false;
    // What complete() does for a word programmed as asked.
    state_ = kRead;
    nextNs_ = kNever;
    set_word(op_.offset, op_.result);
    *value = word(at);
    return true;
  }
  void write(unsigned width, uint32_t offset, uint32_t value) {
    if (width == 16 && write16_fast(offset, value)) [[likely]]
      return;
    write_general(width, offset, value);
  }
  // A 16-bit write that settle() and touch() would leave alone and after which the
  // power stays on goes straight to the command decoder, as write_general() would
  // give it; false, with nothing changed, for any other write.
  bool write16_fast(uint32_t offset, uint32_t value) {
    if (!takes_command() || !quiet_write()) [[unlikely]]
      return false;
    ++writes_;
    statusReads_ = 0;
    command(offset & (kSize - 2), value & 0xFFFF);
    return true;
  }
  // The same accesses by the general path alone, every rule checked in turn. A
  // board whose short paths are off uses these, so that a run can be held to the
  // run the short paths make.
  uint32_t read_general(unsigned width, uint32_t offset);
  void write_general(unsigned width, uint32_t offset, uint32_t value);

  // Completes what the clock has reached: an operation's end, the close of the
  // erase window, a suspension.
  void settle() {
    if (state_ == kBusy && clock_.nowNs >= nextNs_) settle_due();
  }
  // An embedded operation runs at the clock's time.
  bool busy() const { return state_ == kBusy && clock_.nowNs < op_.doneNs; }
  // A sector erase is suspended (reads elsewhere give the array).
  bool erase_suspended() const { return held_; }

  // Power fails now: an operation in flight leaves its sector or word part-done.
  void cut_power();
  // The array as a power cut now would leave it, with seed in place of the
  // configured one; this part runs on untouched. A campaign that cuts one run at
  // many writes takes its cuts from a single run this way.
  std::vector<uint8_t> contents_if_cut(uint64_t seed) const;
  // True once the write count of powerCutAfterWrites has been reached (and the
  // power is cut); the board then ends the run.
  bool power_lost() const { return powerLost_; }

  // What the board reports.
  const std::vector<int>& erased_sectors() const { return erased_; }    // erase commands accepted
  const std::vector<int>& written_sectors() const { return written_; }  // programming began
  const std::vector<std::string>& violations() const { return violations_; }
  // Cycles a part takes although they are not as its datasheet writes them (high
  // data bits, address bits above A10): each kind once, at its first time.
  const std::vector<std::string>& notes() const { return notes_; }
  uint64_t writes() const { return writes_; }

  // Called at each FlashEvent moment; empty by default.
  std::function<void(const FlashEvent&)> onEvent;
  // Called with each note as it is taken (its text without the time); empty by default.
  std::function<void(const std::string& text)> onNote;

  // For a debugger, without touching the part: the mode it is in ("read",
  // "autoselect", "command", "program", "erase", "off"), the sector an embedded
  // operation works on (-1 when none), and a byte of the array when a read would
  // return it unchanged (read-array mode), else nullopt.
  const char* mode_name() const;
  int busy_sector() const { return state_ == kBusy ? op_.sector : -1; }
  std::optional<uint8_t> peek(uint32_t offset) const {
    if (state_ != kRead || offset >= kSize) return std::nullopt;
    return array_[offset];
  }

  static int sector_of(uint32_t offset) {  // -1 outside the flash
    if (offset >= kSize) return -1;
    if (offset < kSmallSectorsEnd) return int(offset / kSmallSector);
    return kSmallSectors - 1 + int(offset / kLargeSector);
  }
  static uint32_t sector_start(int sector);

 private:
  // Command cycles as the part decodes them: word addresses on A10 to A0, data on DQ7 to DQ0.
  static constexpr uint32_t kCommandAddressMask = 0x7FF;
  static constexpr uint32_t kUnlockAddress1 = 0x555;
  static constexpr uint32_t kUnlockAddress2 = 0x2AA;
  static constexpr uint32_t kCfiAddress = 0x55;
  // The unlock addresses as older datasheets write them, with A14 to A11 set as well.
  static constexpr uint32_t kLongUnlockAddress1 = 0x5555;
  static constexpr uint32_t kLongUnlockAddress2 = 0x2AAA;

  static constexpr uint32_t kUnlockData1 = 0xAA;
  static constexpr uint32_t kUnlockData2 = 0x55;
  static constexpr uint32_t kCommandAutoselect = 0x90;
  static constexpr uint32_t kCommandCfiQuery = 0x98;
  static constexpr uint32_t kCommandProgram = 0xA0;
  static constexpr uint32_t kCommandEraseSetup = 0x80;
  static constexpr uint32_t kCommandUnlockBypass = 0x20;
  static constexpr uint32_t kCommandBypassReset = 0x00;
  static constexpr uint32_t kCommandSectorErase = 0x30;  // also erase resume
  static constexpr uint32_t kCommandChipErase = 0x10;
  static constexpr uint32_t kCommandEraseSuspend = 0xB0;
  static constexpr uint32_t kCommandReset = 0xF0;

  // The order of the states means nothing: every test names the states it takes.
  enum State {
    kRead,     // array data (in erase suspend: status in the suspended sectors)
    kUnlock1,  // 0xAA seen
    kUnlock2,  // 0xAA, 0x55 seen: a command follows
    kAutoselect,
    kCfi,
    kProgramSetup,  // the next write is the word to program
    kEraseSetup,    // 0x80 seen
    kEraseUnlock1,
    kEraseUnlock2,      // 0x30 at a sector or 0x10 follows
    kBypassResetSetup,  // 0x90 in unlock bypass: 0x00 follows
    kBusy,
    kOff,  // the power is gone
  };
  static constexpr uint32_t kSmallSectorsEnd = 0x10000;
  static constexpr uint32_t kSmallSector = 0x2000;
  static constexpr uint32_t kLargeSector = 0x10000;
  static constexpr int kSmallSectors = 8;
  static constexpr uint64_t kNever = UINT64_MAX;
  static constexpr uint32_t kNoWord = UINT32_MAX;

  // The embedded operation in flight (state_ == kBusy), or the suspended erase.
  struct Operation {
    bool erase = false;
    int sector = 0;       // program: the word's sector; erase: the sector being erased
    uint32_t offset = 0;  // program: the word; erase: the sector start
    uint16_t value = 0;   // program: the value given
    uint16_t result = 0;  // program: what the word holds when done
    uint64_t startNs = 0;
    uint64_t doneNs = kNever;
    uint64_t limitNs = kNever;  // DQ5 rises here
    bool failed = false;        // completes, but wrong
    bool weak = false;
    bool stuck = false;     // program: a 0 would have to become 1
    bool late = false;      // program: a late fault, done when DQ5 rises
    bool dq5Shown = false;  // a status read has shown DQ5
    bool reported = false;  // the time-limit failure event went out
    int fault = -1;         // the fault switch that hit it, for its failure event
    int weakFault = -1;     // program: the weak word's switch
  };

  // One sector of an erase, in the order the part erases them; times are of the
  // erase's own work, suspensions left out.
  struct EraseStep {
    int sector;
    uint64_t fromNs;
    uint64_t ns;       // kNever: it never ends
    uint64_t limitNs;  // from its start; kNever when it ends in time
    bool failed;
    int fault;  // the fault switch that hit it, or -1
  };

  // The erase: the sectors chosen, the window, the steps once it has begun.
  struct Erase {
    bool active = false;  // chosen sectors, window or work, maybe suspended
    bool chip = false;
    bool begun = false;  // the window has closed
    bool selected[kSectorCount] = {};
    uint64_t windowEndNs = kNever;
    uint64_t workStartNs = 0;  // the erase's own time 0, moved on by each suspension
    uint64_t suspendAtNs = kNever;
    uint64_t heldWorkNs = 0;  // the work done when suspended
    std::vector<EraseStep> steps;
    uint64_t totalNs = 0;  // kNever when a step never ends
  };

  struct WeakWord {
    uint32_t offset;
    uint32_t remaining;
    int fault;  // its switch
  };

  uint16_t read16(uint32_t offset);
  uint16_t read16_settled(uint32_t offset);
  // No weak word waits for an access elsewhere and no erase is suspended: a read
  // changes nothing but what read16_fast() says.
  bool quiet_reads() const { return weakPending_ == kNoWord && !held_; }
  // No weak word waits, and this write is not the one after which the power fails.
  bool quiet_write() const { return weakPending_ == kNoWord && writes_ + 1 != cutAfterWrites_; }
  // Neither an embedded operation runs nor is the power gone: a write is a command cycle.
  bool takes_command() const { return state_ != kBusy && state_ != kOff; }
  // A word program has reached its end in time, with nothing to report on it.
  bool plain_program_done() const {
    return !op_.erase && clock_.nowNs >= op_.doneNs && op_.doneNs != op_.limitNs && !op_.failed &&
           !op_.weak && !config_.reportBusy;
  }
  uint16_t word(uint32_t offset) const { return uint16_t(array_[offset] | array_[offset + 1] << 8); }
  void set_word(uint32_t offset, uint16_t value) {
    array_[offset] = uint8_t(value);
    array_[offset + 1] = uint8_t(value >> 8);
  }
  uint16_t status_read(uint32_t offset);
  // A word program's status: DQ7 the complement of the word's bit 7, DQ6 toggling.
  uint16_t program_status() {
    toggle_ ^= kDq6;
    return status_time(uint16_t(toggle_ | (~op_.value & kDq7) | toggle2_));
  }
  // DQ5 once the time limit has passed. Nothing changes until the flash's next
  // moment, so every second read of a poll may as well be made there; the status
  // just returned is the one before it.
  uint16_t status_time(uint16_t status) {
    if (clock_.nowNs >= op_.limitNs) {
      status |= kDq5;
      op_.dq5Shown = true;
    }
    if (++statusReads_ % 2 == 0 && nextNs_ != kNever) clock_.advance_to(nextNs_);
    return status;
  }
  uint16_t suspended_status();
  void recompute_next();
  uint16_t autoselect_word(uint32_t offset) const;
  void touch(uint32_t offset) {
    if (weakPending_ != kNoWord && weakPending_ != offset) weaken();
  }
  void weaken();
  void settle_due();
  // The command decoder, for every write the part takes as a cycle. Its likely
  // arms come first, here in the header so that the board's write reaches them
  // without a call: the unlock cycles and the command of a word program, in the
  // states they come in (an update makes millions of them), and the word itself.
  // Every other cycle goes to other_command(), which decodes the rest of each
  // state; no cycle is decoded in both.
  void command(uint32_t offset, uint32_t value) {
    switch (state_) {
      case kProgramSetup:
        start_program(offset, uint16_t(value));
        return;
      case kRead:
        if (!bypass_ && is_cycle(offset, value, kUnlockAddress1, kUnlockData1)) [[likely]] {
          state_ = kUnlock1;
          return;
        }
        break;
      case kUnlock1:
        if (is_cycle(offset, value, kUnlockAddress2, kUnlockData2)) [[likely]] {
          state_ = kUnlock2;
          return;
        }
        break;
      case kUnlock2:
        if (is_cycle(offset, value, kUnlockAddress1, kCommandProgram)) [[likely]] {
          state_ = kProgramSetup;
          return;
        }
        break;
      default:
        break;
    }
    other_command(offset, value);
  }
  // True when the cycle is the unlock or command cycle (address, data) as the part
  // decodes it: on A10 to A0 and DQ7 to DQ0. A cycle as the datasheets write it
  // is told at once; one that differs in the bits the part ignores (data bits above
  // DQ7, address bits above A10) is taken too, and noted.
  bool is_cycle(uint32_t offset, uint32_t value, uint32_t wordAddress, uint32_t data) {
    const uint32_t full = offset >> 1;
    if (value == data && (full == wordAddress || full == long_form(wordAddress))) [[likely]]
      return true;
    if ((full & kCommandAddressMask) != wordAddress || (value & 0xFF) != data) return false;
    note_ignored_bits(full, wordAddress, value);
    return true;
  }
  static constexpr uint32_t long_form(uint32_t wordAddress) {
    return wordAddress == kUnlockAddress1   ? kLongUnlockAddress1
           : wordAddress == kUnlockAddress2 ? kLongUnlockAddress2
                                            : wordAddress;
  }
  [[gnu::cold, gnu::noinline]] void other_command(uint32_t offset, uint32_t value);
  bool bypass_command(uint32_t offset, uint32_t value);
  [[gnu::cold, gnu::noinline]] void note_ignored_bits(uint32_t full, uint32_t wordAddress, uint32_t value);
  void note_high_data(uint32_t value);
  void note(unsigned kind, const std::string& text);
  void busy_write(uint32_t offset, uint32_t value);
  void start_program(uint32_t offset, uint16_t value);
  void choose_sector(uint32_t offset);
  void start_chip_erase();
  void begin_erase(uint64_t atNs);
  void schedule_erase_end();
  void suspend(uint64_t atNs);
  void resume();
  void cancel_erase();
  void complete();
  void finish_step(const EraseStep& step, uint64_t endNs);
  // The rare paths stay out of the per-word ones, so those stay small.
  [[gnu::cold, gnu::noinline]] void note_sector_programming(int sector, uint32_t offset, uint16_t value);
  [[gnu::cold, gnu::noinline]] void refuse_program_while_suspended(uint32_t offset, uint16_t value);
  [[gnu::cold, gnu::noinline]] void report_program_busy();
  [[gnu::cold, gnu::noinline]] void apply_program_faults(uint16_t old);
  [[gnu::cold, gnu::noinline]] void complete_odd_program();
  void complete_erase();
  void abort_operation();
  void interrupt_operation();
  void interrupt_erase_steps();
  void interrupt_erase(int sector, double progress, uint64_t prng);
  uint64_t erase_work_ns() const;
  // The first unused fault switch for this operation: how it makes it end, and
  // its index.
  struct TakenFault {
    FaultEnd end;
    int fault;
  };
  std::optional<TakenFault> take_fault(bool erase, uint32_t where);
  static uint64_t faulted_ns(FaultEnd end, uint64_t normalNs, uint64_t limitNs);
  void violation(unsigned width, uint32_t offset, uint32_t value, const char* why);
  void emit(FlashEvent::Kind kind, uint64_t timeNs, int sector, uint32_t offset, uint32_t value,
            std::string text = {}, int fault = -1);

  NorFlashConfig config_;
  SimClock& clock_;
  std::vector<uint8_t> array_;
  std::vector<int> erased_;
  std::vector<int> written_;
  std::vector<std::string> violations_;
  std::vector<std::string> notes_;
  unsigned noted_ = 0;  // the kinds of note already made
  uint64_t writes_ = 0;
  bool powerLost_ = false;
  uint64_t cutAfterWrites_ = UINT64_MAX;

  State state_ = kRead;
  bool bypass_ = false;  // unlock bypass: program takes two cycles
  bool cfiFromAutoselect_ = false;
  bool held_ = false;  // an erase is suspended (erase_ keeps it)
  Operation op_;
  Erase erase_;
  uint64_t nextNs_ = kNever;  // the next moment settle() has work
  unsigned statusReads_ = 0;  // status reads since the last write
  uint16_t toggle_ = 0;       // DQ6
  uint16_t toggle2_ = 0;      // DQ2
  bool programmedSinceErase_[kSectorCount] = {};
  bool hasFaults_ = false;
  std::vector<bool> faultUsed_;
  std::vector<WeakWord> weak_;
  uint32_t weakPending_ = kNoWord;  // a weak word that loses its bit at the next access elsewhere
  uint16_t weakBit_ = 0;
  int weakPendingFault_ = -1;  // its switch
};

}  // namespace sim

#include "sim/board.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "sim/loader.h"
#include "sim/text_format.h"

namespace sim {

namespace {

constexpr uint32_t kPanelBase = 0x60000000;
constexpr uint32_t kHandover = 0x900001E0;
constexpr uint32_t kMirrorStatus = 0x90200048;
constexpr uint32_t kMirrorData = 0x90200050;
constexpr uint32_t kConsoleStatus = 0x90300008;
constexpr uint32_t kConsoleData = 0x90300010;
constexpr uint32_t kGpioBase = 0x90600000;
constexpr uint32_t kResetControl = 0xA0900188;

// Devices are placed in 4 KiB pages: the ARM engine maps them, and a debugger's
// read between the registers of a page is the page's device's to answer.
constexpr uint32_t kPage = 0x1000;

// Busy and idle reports are asked for only when signals are traced, since on_flash_event() turns
// them into nothing but signals.
NorFlashConfig flash_config(const RunOptions& o) {
  NorFlashConfig c;
  c.makerWord = o.makerWord;
  c.deviceWord = o.deviceWord;
  c.timing = o.flashTiming;
  c.faults = o.faults;
  c.powerCutAfterWrites = o.powerCutAfterWrites;
  c.seed = o.seed;
  c.reportBusy = o.traceSignals;
  return c;
}

bool no_register(uint32_t address, std::string* why) {
  *why = "no register answers reads at " + hex32(address);
  return false;
}

// A byte of a register's value, for the addresses the register holds.
bool register_byte(uint32_t value, const Board::BusEntry& e, uint32_t address, uint8_t* byte,
                   std::string* why) {
  // The subtraction is unsigned, so an address below the base wraps to a huge value and one
  // comparison refuses both sides. Inside the register the bytes are little-endian: for the value
  // 0x12345678, base + 1 gives 0x56.
  if (address - e.base >= e.size) return no_register(address, why);
  *byte = static_cast<uint8_t>(value >> (8 * ((address - e.base) & 3)));
  return true;
}

}  // namespace

Board::Board(const RunOptions& options, RamBlock* ram)
    : options_(options),
      recorder_(clock_),
      ownRam_(ram ? nullptr : std::make_unique<RamBlock>(kRamSize)),
      ram_(ram ? *ram : *ownRam_),
      flash_(flash_config(options), clock_),
      display_(clock_, recorder_, options.displayTiming),
      lights_(clock_, recorder_),
      panel_(recorder_, display_, lights_),
      console_(SerialLine::kConsole, clock_, recorder_, options.serialBaud),
      mirror_(SerialLine::kMirror, clock_, recorder_, options.serialBaud),
      timer_(clock_, options.timerStart),
      handover_(options.handover, recorder_),
      gpio_(kGpioBase, recorder_, options.gpio),
      resetControl_(options.resetControl),
      flashCost_(options.costs.flashNs),
      timerCost_(options.costs.timerNs),
      shortPaths_(options.shortPaths),
      shortPathsOpen_(options.shortPaths),
      shortWritesOpen_(options.shortPaths && !options.traceFlashWords && !options.onFlashWrite),
      referee_(recorder_, options.statusLoopChanges) {
  // The board keeps the image for the loader only, not a second copy in its options.
  imageBytes_ = std::move(options_.image);
  if (ram) {
    if (ram->size() != kRamSize) throw std::logic_error("board RAM of the wrong size");
    ram->clear();
  }
  faultEffects_.resize(options_.faults.size());
  recorder_.observer = options.onEvent;
  recorder_.collect = options.keepEvents;
  limitNs_ = options.budgetNs;
  if (options.powerCutAtNs && *options.powerCutAtNs < limitNs_) limitNs_ = *options.powerCutAtNs;
  pollNs_ = options.stop ? std::min(limitNs_, kStopPollNs) : limitNs_;
  deadline_ = std::min(pollNs_, next_moment());
  recorder_.signals = options.traceSignals;
  if (options_.flash) {
    flash_.load(*options_.flash);
    options_.flash.reset();  // the flash model holds the contents now
  }

  referee_.onEnded = [this] { shortPathsOpen_ = shortWritesOpen_ = false; };
  handover_.onRead = [this] { referee_.handover_read(); };
  panel_.onAlert = [this](bool high) { referee_.alert_line(high); };
  panel_.onStart = [this] { referee_.panel_started(); };
  display_.onPower = [this](bool on) { referee_.display_power(on); };
  lights_.onLatch = [this](uint8_t) { referee_.lights_latched(); };
  resetControl_.onReset = [this](uint32_t value) { referee_.reset(value); };
  flash_.onEvent = [this](const FlashEvent& e) { on_flash_event(e); };
  flash_.onNote = [this](const std::string& text) { recorder_.emit(FlashNote{text}); };
}

void Board::on_flash_event(const FlashEvent& e) {
  switch (e.kind) {
    case FlashEvent::kEraseStart:
      recorder_.emit_at(e.timeNs, FlashEraseStart{e.sector});
      break;
    case FlashEvent::kEraseDone:
      recorder_.emit_at(e.timeNs, FlashEraseDone{e.sector});
      break;
    case FlashEvent::kProgramSectorStart:
      recorder_.emit_at(e.timeNs, FlashWriteStart{e.sector});
      break;
    case FlashEvent::kProgramFailed:
      flash_failed(e, FlashFailure{FlashFailure::kProgram, e.sector, e.offset, "program: " + e.text});
      break;
    case FlashEvent::kWeakWordFailed:
      flash_failed(e, FlashFailure{FlashFailure::kWeakWord, e.sector, e.offset, "program: " + e.text});
      break;
    case FlashEvent::kEraseFailed:
      flash_failed(e, FlashFailure{FlashFailure::kErase, e.sector, e.offset, "erase: " + e.text});
      break;
    case FlashEvent::kViolation:
      recorder_.protocol_violation("flash " + e.text);
      break;
    case FlashEvent::kBusy:
    case FlashEvent::kIdle:
      if (recorder_.signals) {
        const bool busy = e.kind == FlashEvent::kBusy;
        if (busy) flashErasing_ = std::string_view(flash_.mode_name()) == "erase";
        recorder_.signal_at(e.timeNs, FlashBusy{busy, busy && flashErasing_,
                                                !busy && flashErasing_ && flash_.erase_suspended()});
      }
      break;
  }
}

// A failure goes into the event stream and, when a fault switch made it, into
// that switch's record: the first effect as the event tells it, and how often.
void Board::flash_failed(const FlashEvent& e, FlashFailure failure) {
  if (e.fault >= 0 && static_cast<size_t>(e.fault) < faultEffects_.size()) {
    FaultEffect& effect = faultEffects_[static_cast<size_t>(e.fault)];
    if (++effect.times == 1) {
      effect.timeNs = e.timeNs;
      effect.sector = failure.sector;
      effect.offset = failure.offset;
      effect.text = failure.text;
    }
  }
  recorder_.emit_at(e.timeNs, std::move(failure));
}

uint32_t Board::load(const std::vector<uint8_t>& image) {
  entry_ = place_image(image, options_.loadAddress, ram_.data(), ram_.size());
  // The image may be a reference to imageBytes_ itself, as it is for load() without an argument,
  // so it can be released only after it has been placed. A second load() without an argument would
  // therefore place an empty image.
  imageBytes_.clear();
  imageBytes_.shrink_to_fit();
  return options_.loadAddress;
}

// ---------------------------------------------------------------------------
// Bus dispatch
// ---------------------------------------------------------------------------

// The board's bus map: every device register, and the flash window, once. It
// drives the dispatch below (with the width check, the count and the cost of each
// access) and the regions that the ARM engine maps. The flash window and reads of
// the timer count take paths of their own in read(), write() and their general
// forms, with the cost and counter named here.
const std::vector<Board::BusEntry>& Board::bus_map() {
  using C = AccessCosts;
  using N = AccessCounts;
  static const std::vector<BusEntry> map = [] {
    std::vector<BusEntry> m = {
        // The busiest device by far: read() and write() serve it on paths of their own.
        {kFlashBase, kFlashSize, 0, "flash", "flash", &C::flashNs, &N::flash, nullptr, nullptr,
         [](const Board& b, const BusEntry&, uint32_t a, uint8_t* byte, std::string* why) {
           std::optional<uint8_t> value = b.flash_.peek(a - kFlashBase);
           if (!value) {
             *why = text_format("reading the flash at %s in %s mode would return status and move it on",
                                hex32(a).c_str(), b.flash_.mode_name());
             return false;
           }
           *byte = *value;
           return true;
         }},
        {kHandover, 4, 32, "handover", "hand-over word", &C::otherNs, &N::handover,
         [](Board& b, unsigned, uint32_t) { return b.handover_.read(); },
         [](Board& b, unsigned, uint32_t, uint32_t v) { b.handover_.write(v); },
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.handover_.value(), e, a, byte, why);
         }},
        {kMirrorStatus, 4, 32, "mirror", "serial status register", &C::serialNs, &N::serial,
         [](Board& b, unsigned, uint32_t) { return b.mirror_.status(); }, nullptr,
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.mirror_.ready() ? SerialPort::kReady : 0, e, a, byte, why);
         }},
        {kMirrorData, 4, 8, "mirror", "serial data register", &C::serialNs, &N::serial, nullptr,
         [](Board& b, unsigned, uint32_t, uint32_t v) { b.mirror_.transmit(static_cast<uint8_t>(v)); },
         nullptr},
        {kConsoleStatus, 4, 32, "console", "serial status register", &C::serialNs, &N::serial,
         [](Board& b, unsigned, uint32_t) { return b.console_.status(); }, nullptr,
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.console_.ready() ? SerialPort::kReady : 0, e, a, byte, why);
         }},
        {kConsoleData, 4, 8, "console", "serial data register", &C::serialNs, &N::serial, nullptr,
         [](Board& b, unsigned, uint32_t, uint32_t v) { b.console_.transmit(static_cast<uint8_t>(v)); },
         nullptr},
        // Read by read_timer() alone, which reads the count as the access begins.
        {kTimerCount, 4, 32, "timer", "timer count register", &C::timerNs, &N::timer, nullptr, nullptr,
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.timer_.count(), e, a, byte, why);
         }},
        {kResetControl, 4, 32, "reset", "reset control register", &C::otherNs, &N::reset,
         [](Board& b, unsigned, uint32_t) { return b.resetControl_.read(); },
         [](Board& b, unsigned, uint32_t, uint32_t v) { b.resetControl_.write(v); },
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.resetControl_.read(), e, a, byte, why);
         }},
    };
    for (uint32_t offset : {Panel::kStrobe, Panel::kEnable, Panel::kDirection, Panel::kControl, Panel::kInput,
                            Panel::kDivider, Panel::kData}) {
      m.push_back({kPanelBase + offset, 2, 16, "panel", "panel register", &C::panelNs, &N::panel,
                   [](Board& b, unsigned, uint32_t a) -> uint32_t { return b.panel_.read(a - kPanelBase); },
                   [](Board& b, unsigned, uint32_t a, uint32_t v) {
                     b.panel_.write(a - kPanelBase, static_cast<uint16_t>(v));
                   },
                   [](const Board&, const BusEntry&, uint32_t a, uint8_t*, std::string* why) {
                     *why = "reading the panel at " + hex32(a) +
                            " would move the display's address or the key scan";
                     return false;
                   }});
    }
    for (uint32_t offset : Gpio::kOutputOffsets) {
      m.push_back({kGpioBase + offset, 4, 32, "gpio", "GPIO output register", &C::otherNs, &N::gpio,
                   [](Board& b, unsigned, uint32_t a) { return b.gpio_.read(a - kGpioBase); },
                   [](Board& b, unsigned, uint32_t a, uint32_t v) { b.gpio_.write(a - kGpioBase, v); },
                   [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
                     return register_byte(b.gpio_.read(e.base - kGpioBase), e, a, byte, why);
                   }});
    }
    std::sort(m.begin(), m.end(), [](const BusEntry& x, const BusEntry& y) { return x.base < y.base; });
    return m;
  }();
  return map;
}

// A register answers at its own address only, whatever the access width; the
// flash window, with no register width, across its whole size.
const Board::BusEntry* Board::bus_entry(uint32_t address) {
  for (const BusEntry& e : bus_map()) {
    // For a register the match is exact, so an 8-bit read at 0x90300011, inside the console data
    // register's four bytes, finds no entry and becomes a bus error.
    if (e.width == 0 ? address - e.base < e.size : address == e.base) return &e;
  }
  return nullptr;
}

bool Board::is_device(uint32_t address) {
  // Answers by whole pages: 0x90300FFC counts as a device address although no register is there,
  // so true does not mean that an access will succeed.
  for (const DeviceRegion& r : device_regions()) {
    if (address - r.base < r.size) return true;
  }
  return false;
}

// The bus map's entries by 4 KiB page; a page that devices share is named after
// the first of them.
const std::vector<DeviceRegion>& Board::device_regions() {
  static const std::vector<DeviceRegion> regions = [] {
    std::vector<DeviceRegion> r;
    for (const BusEntry& e : bus_map()) {
      // The base is rounded down and the end up to whole pages. The registers at 0x90200048 and
      // 0x90200050 both round to the page at 0x90200000; the first makes the region and the test
      // below skips the second.
      const uint32_t base = e.base & ~(kPage - 1);
      const uint32_t size = (e.base + e.size - base + kPage - 1) & ~(kPage - 1);
      if (!r.empty() && base < r.back().base + r.back().size) continue;
      r.push_back({base, size, e.device});
    }
    return r;
  }();
  return regions;
}

uint32_t Board::read_slow(unsigned width, uint32_t address) {
  if (address < kRamSize) return read_ram(width, address);
  return read_other(width, address);
}

void Board::write_slow(unsigned width, uint32_t address, uint32_t value) {
  if (address < kRamSize) {
    write_ram(width, address, value);
  } else {
    write_other(width, address, value);
  }
}

// A write to the flash window as write_any() makes it. With word tracing, a program
// command shows as the part turning busy without an erase having been accepted; a
// write observer sees every write.
void Board::write_flash(unsigned width, uint32_t address, uint32_t value) {
  const uint32_t offset = address - kFlashBase;
  const bool mayStartProgram = options_.traceFlashWords && !flash_.busy();
  const size_t erases = flash_.erased_sectors().size();
  if (shortPaths_) {
    flash_.write(width, offset, value);
  } else {
    flash_.write_general(width, offset, value);
  }
  if (mayStartProgram && flash_.busy() && flash_.erased_sectors().size() == erases)
    recorder_.emit(FlashProgram{offset, static_cast<uint16_t>(value & 0xFFFF)});
  if (options_.onFlashWrite)
    options_.onFlashWrite({flash_.writes(), clock_.nowNs, offset, value, width, &flash_});
  charge(counts_.flash, flashCost_);
  if (flash_.power_lost()) flash_power_lost();
}

// Delays poll the timer a million times in a run: every read of the count, whatever
// its width, is made here.
uint32_t Board::read_timer(unsigned width) {
  if (referee_.ended()) return 0;
  if (width != 32) [[unlikely]] {
    const BusEntry* e = bus_entry(kTimerCount);
    check_width(e->what, width, e->width, kTimerCount);
  }
  const uint32_t value = timer_.read_and_advance();
  charge(counts_.timer, timerCost_);
  if (clock_.nowNs >= deadline_) deadline_passed();
  return value;
}

void Board::flash_power_lost() { referee_.power_cut_after_write(flash_.writes()); }

uint32_t Board::read_ram(unsigned width, uint32_t address) {
  if (address + width / 8 > kRamSize) {
    referee_.bus_error("read", width, address);
    return 0;
  }
  charge(counts_.ram, options_.costs.otherNs);
  const uint8_t* p = ram_.data() + address;
  switch (width) {
    case 8:
      return p[0];
    case 16:
      return p[0] | (p[1] << 8);
    default:
      return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
}

void Board::write_ram(unsigned width, uint32_t address, uint32_t value) {
  if (address + width / 8 > kRamSize) {
    referee_.bus_error("write", width, address);
    return;
  }
  charge(counts_.ram, options_.costs.otherNs);
  uint8_t* p = ram_.data() + address;
  for (unsigned i = 0; i < width / 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Board::check_width(const char* what, unsigned width, unsigned expected, uint32_t address) {
  if (width != expected) {
    recorder_.protocol_violation(text_format("%u-bit access to the %s at %s (the register is %u bits wide)",
                                             width, what, hex32(address).c_str(), expected));
  }
}

uint32_t Board::read_other(unsigned width, uint32_t address) {
  const BusEntry* e = bus_entry(address);
  if (e == nullptr || e->read == nullptr) {
    referee_.bus_error("read", width, address);
    return 0;
  }
  check_width(e->what, width, e->width, address);
  charge(counts_.*e->counter, options_.costs.*e->cost);
  return e->read(*this, width, address);
}

bool Board::peek(uint32_t address, uint8_t* byte, std::string* why) const {
  if (address < kRamSize) {
    *byte = ram_.data()[address];
    return true;
  }
  const BusEntry* entry = nullptr;
  for (const BusEntry& e : bus_map()) {
    if (address - e.base < e.size) {
      entry = &e;
      break;
    }
    // Only a fallback, so the search goes on: a later entry may hold the byte itself. If none
    // does, the page's first entry gives the answer, which lets the panel refuse for its whole
    // page with its own reason.
    if (!entry && (e.base & ~(kPage - 1)) == (address & ~(kPage - 1))) entry = &e;
  }
  if (entry == nullptr || entry->peek == nullptr) return no_register(address, why);
  return entry->peek(*this, *entry, address, byte, why);
}

void Board::write_other(unsigned width, uint32_t address, uint32_t value) {
  const BusEntry* e = bus_entry(address);
  if (e == nullptr) {
    referee_.bus_error("write", width, address);
    return;
  }
  if (e->write == nullptr) {
    recorder_.protocol_violation("read-only register " + hex32(address) + " written " + hex32(value));
    return;
  }
  check_width(e->what, width, e->width, address);
  charge(counts_.*e->counter, options_.costs.*e->cost);
  e->write(*this, width, address, value);
}

void Board::deadline_passed() {
  if (nextMoment_ < options_.moments.size()) {
    // Each moment reached, with the clock back at it for the call, as a power cut
    // at that time would set it.
    const uint64_t now = clock_.nowNs;
    while (nextMoment_ < options_.moments.size() && now >= options_.moments[nextMoment_]) {
      clock_.nowNs = options_.moments[nextMoment_++];
      if (options_.onMoment) options_.onMoment(clock_.nowNs, flash_);
    }
    clock_.nowNs = now;
    deadline_ = std::min(pollNs_, next_moment());
    if (now < pollNs_) return;
  }
  if (options_.stop) {
    // The stop flag rides on the deadline, so the busy paths test one number only.
    if (options_.stop->load(std::memory_order_relaxed)) {
      referee_.interrupted();
      return;
    }
    if (clock_.nowNs < limitNs_) {
      uint64_t next = later(clock_.nowNs, kStopPollNs);
      pollNs_ = next < limitNs_ ? next : limitNs_;
      deadline_ = std::min(pollNs_, next_moment());
      return;
    }
  }
  if (options_.powerCutAtNs && clock_.nowNs >= *options_.powerCutAtNs) {
    // A busy poll may have moved the clock past the cut in one step; the devices
    // change only at their next access, so the cut still finds them as they were.
    clock_.nowNs = *options_.powerCutAtNs;
    flash_.cut_power();
    referee_.power_cut_at(*options_.powerCutAtNs);
    return;
  }
  // Likewise the budget: a status read may have jumped to the end of an erase
  // beyond it, or a CPU's block of instructions gone past it. The run stops at
  // the budget, and the devices are left as they were then.
  clock_.nowNs = options_.budgetNs;
  referee_.budget_spent(options_.budgetNs);
}

// ---------------------------------------------------------------------------
// The result
// ---------------------------------------------------------------------------

RunResult Board::finish() {
  RunResult r;
  r.outcome = referee_.outcome();
  r.details = referee_.details();
  r.returnValue = referee_.return_value();
  r.console = std::move(console_.bytes());
  r.mirror = std::move(mirror_.bytes());
  r.displayText = display_.text();
  r.displayOn = display_.on();
  r.displayHistory = std::move(display_.history());
  r.lights = lights_.pattern();
  r.lightsHistory = std::move(lights_.history());
  r.alertLow = !panel_.alert_high();
  flash_.settle();
  r.erasedSectors = flash_.erased_sectors();
  r.writtenSectors = flash_.written_sectors();
  r.flashWrites = flash_.writes();
  r.powerCutBy = referee_.power_cut_by();
  r.faultEffects = std::move(faultEffects_);
  r.protocolViolations = std::move(recorder_.protocol_violations());
  r.timingViolations = std::move(recorder_.timing_violations());
  r.notes = flash_.notes();
  r.flash = flash_.take_contents();  // not a second 4 MiB beside the board's
  r.simTimeNs = clock_.nowNs;
  r.accesses = counts_;
  r.events = std::move(recorder_.events());
  return r;
}

}  // namespace sim

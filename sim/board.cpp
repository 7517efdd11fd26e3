#include "sim/board.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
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
constexpr uint32_t kGpio[3] = {0x90600030, 0x90600034, 0x90600120};
constexpr uint32_t kResetControl = 0xA0900188;

// Devices are placed in 4 KiB pages: the ARM engine maps them, and a debugger's
// read between the registers of a page is the page's device's to answer.
constexpr uint32_t kPage = 0x1000;

// Which of the three GPIO output registers an address names; only called for one of them.
constexpr int gpio_index(uint32_t address) { return address == kGpio[0] ? 0 : address == kGpio[1] ? 1 : 2; }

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
  *why = text_format("no register answers reads at 0x%08X", address);
  return false;
}

// A byte of a register's value, for the addresses the register holds.
bool register_byte(uint32_t value, const Board::BusEntry& e, uint32_t address, uint8_t* byte,
                   std::string* why) {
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
      gpio_{options.gpio[0], options.gpio[1], options.gpio[2]},
      resetControl_(options.resetControl),
      flashCost_(options.costs.flashNs),
      timerCost_(options.costs.timerNs),
      shortPaths_(options.shortPaths),
      shortPathsOpen_(options.shortPaths),
      shortWritesOpen_(options.shortPaths && !options.traceFlashWords && !options.onFlashWrite) {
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

  panel_.onAlert = [this](bool high) { on_alert(high); };
  panel_.onStart = [this] { on_panel_start(); };
  display_.onPower = [this](bool on) { on_display_power(on); };
  lights_.onLatch = [this](uint8_t pattern) { on_lights(pattern); };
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
      recorder_.signal_at(e.timeNs, FlashBusy{e.kind == FlashEvent::kBusy});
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
             *why = text_format("reading the flash at 0x%08X in %s mode would return status and move it on",
                                a, b.flash_.mode_name());
             return false;
           }
           *byte = *value;
           return true;
         }},
        {kHandover, 4, 32, "handover", "hand-over word", &C::otherNs, &N::handover,
         [](Board& b, unsigned, uint32_t) {
           b.handoverRead_ = true;
           return b.options_.handover;
         },
         [](Board& b, unsigned, uint32_t, uint32_t v) {
           b.recorder_.protocol_violation(text_format("hand-over word written 0x%08X", v));
         },
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.options_.handover, e, a, byte, why);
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
         [](Board& b, unsigned, uint32_t) { return b.resetControl_; },
         [](Board& b, unsigned, uint32_t, uint32_t v) {
           // Bit 15 starts the reset once the register selects the reset function 0x93.
           bool armed = (b.resetControl_ & 0x7FFF) == 0x0093;
           b.resetControl_ = v;
           if (armed && (v & 0xFFFF) == 0x8093)
             b.end_run(Outcome::kReset, text_format("reset control 0x%08X", v));
         },
         [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
           return register_byte(b.resetControl_, e, a, byte, why);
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
                     *why = text_format(
                         "reading the panel at 0x%08X would move the display's address or the key scan", a);
                     return false;
                   }});
    }
    for (int i = 0; i < 3; ++i) {
      m.push_back({kGpio[i], 4, 32, "gpio", "GPIO output register", &C::otherNs, &N::gpio,
                   [](Board& b, unsigned, uint32_t a) { return b.gpio_[gpio_index(a)]; },
                   [](Board& b, unsigned, uint32_t a, uint32_t v) {
                     uint32_t& reg = b.gpio_[gpio_index(a)];
                     if (reg != v) {
                       reg = v;
                       b.recorder_.emit(GpioWrite{a, v});
                     }
                   },
                   [](const Board& b, const BusEntry& e, uint32_t a, uint8_t* byte, std::string* why) {
                     return register_byte(b.gpio_[gpio_index(e.base)], e, a, byte, why);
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
    if (e.width == 0 ? address - e.base < e.size : address == e.base) return &e;
  }
  return nullptr;
}

bool Board::is_device(uint32_t address) {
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
  if (ended_) return 0;
  if (width != 32) [[unlikely]] {
    const BusEntry* e = bus_entry(kTimerCount);
    check_width(e->what, width, e->width, kTimerCount);
  }
  const uint32_t value = timer_.read_and_advance();
  charge(counts_.timer, timerCost_);
  if (clock_.nowNs >= deadline_) deadline_passed();
  return value;
}

void Board::flash_power_lost() {
  if (!ended_) powerCutBy_ = PowerCutBy::kWriteCount;
  end_run(Outcome::kPowerCut,
          text_format("after flash write %llu", static_cast<unsigned long long>(flash_.writes())));
}

uint32_t Board::read_ram(unsigned width, uint32_t address) {
  if (address + width / 8 > kRamSize) {
    bus_error("read", width, address);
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
    bus_error("write", width, address);
    return;
  }
  charge(counts_.ram, options_.costs.otherNs);
  uint8_t* p = ram_.data() + address;
  for (unsigned i = 0; i < width / 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Board::check_width(const char* what, unsigned width, unsigned expected, uint32_t address) {
  if (width != expected) {
    recorder_.protocol_violation(text_format(
        "%u-bit access to the %s at 0x%08X (the register is %u bits wide)", width, what, address, expected));
  }
}

uint32_t Board::read_other(unsigned width, uint32_t address) {
  const BusEntry* e = bus_entry(address);
  if (e == nullptr || e->read == nullptr) {
    bus_error("read", width, address);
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
    if (!entry && (e.base & ~(kPage - 1)) == (address & ~(kPage - 1))) entry = &e;
  }
  if (entry == nullptr || entry->peek == nullptr) return no_register(address, why);
  return entry->peek(*this, *entry, address, byte, why);
}

void Board::write_other(unsigned width, uint32_t address, uint32_t value) {
  const BusEntry* e = bus_entry(address);
  if (e == nullptr) {
    bus_error("write", width, address);
    return;
  }
  if (e->write == nullptr) {
    recorder_.protocol_violation(text_format("read-only register 0x%08X written 0x%08X", address, value));
    return;
  }
  check_width(e->what, width, e->width, address);
  charge(counts_.*e->counter, options_.costs.*e->cost);
  e->write(*this, width, address, value);
}

void Board::bus_error(const char* kind, unsigned width, uint32_t address) {
  end_run(Outcome::kBusError, text_format("%s%u at 0x%08X", kind, width, address));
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
      end_run(Outcome::kInterrupted);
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
    if (!ended_) powerCutBy_ = PowerCutBy::kTime;
    end_run(Outcome::kPowerCut,
            text_format("at %llu ns", static_cast<unsigned long long>(*options_.powerCutAtNs)));
    return;
  }
  // Likewise the budget: a status read may have jumped to the end of an erase
  // beyond it, or a CPU's block of instructions gone past it. The run stops at
  // the budget, and the devices are left as they were then.
  clock_.nowNs = options_.budgetNs;
  end_run(Outcome::kTimeout,
          text_format("budget of %llu ns", static_cast<unsigned long long>(options_.budgetNs)));
}

// ---------------------------------------------------------------------------
// End of the run
// ---------------------------------------------------------------------------

void Board::on_panel_start() {
  // The first latch after a panel start-up is the lights' reset, not a change of
  // the status loop.
  skipNextLights_ = true;
}

void Board::on_lights(uint8_t pattern) {
  (void)pattern;
  if (skipNextLights_) {
    skipNextLights_ = false;
    return;
  }
  if (!handoverRead_ || ended_) return;
  if (++statusLoopChanges_ >= options_.statusLoopChanges) {
    end_run(Outcome::kStatusLoop, text_format("after %u light changes", statusLoopChanges_));
  }
}

void Board::on_alert(bool high) {
  if (!high) {
    alertArmed_ = true;
    alertSawOff_ = false;
  } else {
    alertArmed_ = false;
  }
}

void Board::on_display_power(bool on) {
  if (!alertArmed_ || ended_) return;
  if (!on) {
    alertSawOff_ = true;
  } else if (alertSawOff_) {
    end_run(Outcome::kFatalAlert, "display blinked off and on");
  }
}

void Board::returned(int value) {
  returnValue_ = value;
  end_run(Outcome::kReturned, text_format("value %d", value));
}

void Board::end_run(Outcome outcome, std::string details) {
  if (!ended_) {
    ended_ = true;
    shortPathsOpen_ = shortWritesOpen_ = false;
    outcome_ = outcome;
    details_ = std::move(details);
    recorder_.emit(RunEnded{ended_text(outcome, details_)});
  }
  if (stopHandler_) stopHandler_();
}

RunResult Board::finish() {
  RunResult r;
  r.outcome = outcome_;
  r.details = details_;
  r.returnValue = returnValue_;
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
  r.powerCutBy = powerCutBy_;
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

/*
 * Carries out a debugger's requests on the board and turns the way a run stops into the reply the
 * debugger gets. resume clears the stop state and runs the CPU; the hooks called meanwhile record
 * the first cause in stop_ and set stopRequested_, and later causes are ignored. Whether there is
 * still a run is asked of the board: once that has ended, be it by the updater, an interrupt or a
 * power cut, resume reports an exit without running the CPU.
 */
#include "emu/arm_debug.h"

#include <algorithm>
#include <cstdio>

#include "sim/nor_flash.h"
#include "sim/text_format.h"

namespace emu {

namespace {

using sim::hex32;

// True when two half-open ranges share at least one byte. A 4-byte watch at 0x1000 covers a 2-byte
// access at 0x1002 (0x1002 < 0x1004 and 0x1000 < 0x1004), but not one at 0x1004.
bool covers(uint32_t base, uint32_t length, uint32_t address, unsigned bytes) {
  return address < base + length && base < address + bytes;
}

}  // namespace

// The board and the CPU are held by reference and must outlive the session. onStop is called
// unchecked and must be set; exitStatus may be empty, and the status is then 0.
DebugSession::DebugSession(sim::Board& board, DebugCpu& cpu, std::function<void(const CpuStop&)> onStop,
                           std::function<int(sim::Outcome)> exitStatus)
    : board_(board), cpu_(cpu), onStop_(std::move(onStop)), exitStatus_(std::move(exitStatus)) {}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

bool DebugSession::read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes,
                               std::string* why) {
  // A read that meets an unreadable byte keeps what came before it and still succeeds, so why can
  // be set although the result is true. The result is judged by the vector, which the caller must
  // pass in empty.
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t byte;
    if (!board_.peek(address + i, &byte, why)) break;
    bytes->push_back(byte);
  }
  return !bytes->empty();
}

// RAM is written as it is; a device register only whole, as the CPU would store
// it, and without the bus access taking simulated time.
bool DebugSession::write_memory(uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) {
  const uint32_t ramSize = static_cast<uint32_t>(board_.ram().size());
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  if (address < ramSize) {
    // Subtracting cannot wrap here, since address is below ramSize; address + length could, and
    // would let a huge length through.
    if (length > ramSize - address) {
      *why = "the write runs past the end of RAM at " + hex32(ramSize);
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), board_.ram().data() + address);
    // The CPU may hold translations of the code just overwritten, so it is told which bytes
    // changed.
    cpu_.code_changed(address, length);
    return true;
  }
  if (!sim::Board::is_device(address)) {
    *why = "no RAM or device at " + hex32(address);
    return false;
  }
  // The length test comes first, so an empty write is refused before the remainder could divide by
  // zero.
  if ((length != 1 && length != 2 && length != 4) || address % length != 0) {
    *why = "a device register at " + hex32(address) + " is written whole: 1, 2 or 4 aligned bytes";
    return false;
  }
  uint32_t value = 0;
  // The lowest address gives the lowest byte: 78 56 34 12 becomes 0x12345678.
  for (uint32_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  uint64_t now = board_.clock().nowNs;
  board_.write(8 * length, address, value);
  board_.clock().nowNs = now;
  return true;
}

// ---------------------------------------------------------------------------
// Break- and watchpoints
// ---------------------------------------------------------------------------

bool DebugSession::insert_point(GdbPoint kind, uint32_t address, uint32_t length, std::string* why) {
  if (kind == GdbPoint::kSoftware || kind == GdbPoint::kHardware) {
    if (address % 4 != 0) return false;  // ARM state only
    // Software and hardware breakpoints share one list with one entry per address, so removing
    // either kind takes away the breakpoint for both.
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) == breakpoints_.end())
      breakpoints_.push_back(address);
  } else {
    if (length == 0) return false;
    // GDB stops at a write watchpoint only when it reads a new value there: on a
    // register the debugger cannot read it would never stop.
    uint8_t byte;
    std::string unreadable;
    // Only write watches are tested, byte by byte over their whole length; the other kinds skip
    // the loop.
    for (uint32_t i = 0; kind == GdbPoint::kWrite && i < length; ++i) {
      if (board_.peek(address + i, &byte, &unreadable)) continue;
      *why = "watch at " + hex32(address) + " refused: " + unreadable +
             ", so no new value could be seen; awatch or rwatch stop at the access itself";
      return false;
    }
    watches_.push_back({kind, address, length});
  }
  cpu_.points_changed();
  return true;
}

bool DebugSession::remove_point(GdbPoint kind, uint32_t address, uint32_t length) {
  if (kind == GdbPoint::kSoftware || kind == GdbPoint::kHardware) {
    auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address);
    if (at == breakpoints_.end()) return false;
    breakpoints_.erase(at);
  } else {
    // Kind, address and length must all match. Equal watches are stored separately, and one call
    // removes one of them.
    auto at = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
      return w.kind == kind && w.address == address && w.length == length;
    });
    if (at == watches_.end()) return false;
    watches_.erase(at);
  }
  cpu_.points_changed();
  return true;
}

void DebugSession::on_breakpoint(uint32_t) {
  // The first cause stands: a watch or an interrupt already recorded is not replaced by the
  // breakpoint.
  if (stopRequested_) return;
  stop_.kind = GdbStop::kBreakpoint;
  stopRequested_ = true;
}

void DebugSession::check_watches(uint32_t address, unsigned bytes, bool write) {
  if (stopRequested_) return;
  for (const Watch& w : watches_) {
    bool kindMatches =
        w.kind == GdbPoint::kAccess || (write ? w.kind == GdbPoint::kWrite : w.kind == GdbPoint::kRead);
    if (!kindMatches || !covers(w.address, w.length, address, bytes)) continue;
    stop_.kind = GdbStop::kWatch;
    stop_.point = w.kind;
    // The first byte that is both accessed and watched: a 4-byte access at 0x1000 that touches a
    // 1-byte watch at 0x1002 reports 0x1002, an address the debugger can match to its watch.
    stop_.watchAddress = std::max(address, w.address);
    stopRequested_ = true;
    return;
  }
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

GdbStop DebugSession::resume(bool step, const std::function<bool()>& interrupted) {
  if (!board_.ended()) {
    // Cleared before the CPU runs, as a request left from the last stop would make the hooks
    // ignore new causes.
    stop_ = GdbStop{};
    stopRequested_ = false;
    // Points at the caller's function and is valid for this call only; poll tests it for null, so
    // it is reset once the CPU is back.
    interrupted_ = &interrupted;
    CpuStop stop = cpu_.run(step);
    interrupted_ = nullptr;
    onStop_(stop);
  }
  // Asked again because onStop_ may have ended the run. If not, stop_ holds what the hooks
  // recorded, or its defaults when none did, as after a plain step.
  if (!board_.ended()) return stop_;
  return exited();
}

GdbStop DebugSession::end_interrupted() {
  if (!board_.ended()) board_.end_run(sim::Outcome::kInterrupted);
  return exited();
}

// The end of the run as the debugger learns it: the program's exit, with the
// status flashupd exits with.
GdbStop DebugSession::exited() const {
  GdbStop stop;
  stop.kind = GdbStop::kExited;
  stop.exitCode = exitStatus_ ? exitStatus_(board_.outcome()) : 0;
  stop.message = std::string("the run ended: ") + sim::outcome_name(board_.outcome());
  if (!board_.details().empty()) stop.message += " (" + board_.details() + ")";
  stop.message += "\n";
  return stop;
}

// ---------------------------------------------------------------------------
// Monitor commands: what the debugger cannot see
// ---------------------------------------------------------------------------

std::string DebugSession::monitor(const std::string& command) {
  std::string word = command.substr(0, command.find(' '));
  // "flash 12" splits into "flash" and "12"; the size test keeps substr from starting past the end
  // when there is no space.
  std::string argument = word.size() < command.size() ? command.substr(word.size() + 1) : "";
  if (word == "board" && argument.empty()) return board_text();
  if (word == "flash") return flash_text(argument);
  if (word == "cut" && argument.empty()) return cut_power();
  return "monitor commands: board (display, lights, flash, time), flash SECTOR (state, erase count), cut "
         "(cut "
         "the power now)\n";
}

std::string DebugSession::board_text() const {
  char text[512];
  sim::NorFlash& flash = board_.flash();
  // A negative number means no sector; otherwise busy() tells an operation under way from one that
  // is done.
  std::string busy = flash.busy_sector() >= 0
                         ? (flash.busy() ? ", busy with sector " : ", done with sector ") +
                               std::to_string(flash.busy_sector())
                         : ", idle";
  std::snprintf(
      text, sizeof text,
      "display:  \"%s\" (%s)\nlights:   %s, alert line %s\nflash:    %s mode%s\ntime:     %s "
      "(%llu ns)%s\n",
      board_.display().text().c_str(), board_.display().on() ? "on" : "off",
      sim::hex_width(board_.lights().pattern(), 2).c_str(), board_.panel().alert_high() ? "high" : "low",
      flash.mode_name(), busy.c_str(), sim::seconds(board_.clock().nowNs, 9).c_str(),
      static_cast<unsigned long long>(board_.clock().nowNs), board_.ended() ? ", the run has ended" : "");
  return text;
}

std::string DebugSession::flash_text(const std::string& argument) const {
  int sector = -1;
  // At most three digits reach stoi, so it can neither throw nor overflow. Other input leaves
  // sector at -1 and gets the usage text.
  if (!argument.empty() && argument.size() <= 3 && std::all_of(argument.begin(), argument.end(), ::isdigit))
    sector = std::stoi(argument);
  if (sector < 0 || sector >= sim::NorFlash::kSectorCount)
    return "usage: monitor flash SECTOR, with SECTOR from 0 to " +
           std::to_string(sim::NorFlash::kSectorCount - 1) + "\n";
  sim::NorFlash& flash = board_.flash();
  uint32_t start = sim::NorFlash::sector_start(sector);
  // The last sector has no successor to take its end from, so it ends with the flash itself.
  uint32_t end = sector + 1 < sim::NorFlash::kSectorCount ? sim::NorFlash::sector_start(sector + 1)
                                                          : sim::NorFlash::kSize;
  const std::vector<uint8_t>& array = flash.contents();
  // Counts bytes that differ from the erased value 0xFF; a byte programmed to 0xFF looks erased.
  size_t programmed =
      std::count_if(array.begin() + start, array.begin() + end, [](uint8_t b) { return b != 0xFF; });
  long erases = std::count(flash.erased_sectors().begin(), flash.erased_sectors().end(), sector);
  std::string state = programmed == 0 ? "blank" : std::to_string(programmed) + " bytes not erased";
  if (flash.busy_sector() == sector && flash.busy())
    state = std::string(flash.mode_name()) == "erase" ? "being erased" : "being programmed (" + state + ")";
  char text[256];
  std::snprintf(text, sizeof text, "sector %d: %s-%s, %s, erased %ld time%s in this run\n", sector,
                sim::hex_width(start, 6).c_str(), sim::hex_width(end - 1, 6).c_str(), state.c_str(), erases,
                erases == 1 ? "" : "s");
  return text;
}

std::string DebugSession::cut_power() {
  if (board_.ended()) return "the run has ended already\n";
  // Read once, so that the run's details and the reply name the same time. The next resume finds
  // the run ended and reports the exit.
  uint64_t now = board_.clock().nowNs;
  board_.flash().cut_power();
  board_.end_run(sim::Outcome::kPowerCut, "from the debugger at " + std::to_string(now) + " ns");
  return "power cut at " + std::to_string(now) + " ns; continue to see the end of the run\n";
}

}  // namespace emu

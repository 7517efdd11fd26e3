/*
 * Turns a run request into a prepared run, reading its inputs and checking them before anything
 * runs. What the user can put right is thrown as a RunRefusal with the field at fault. The image
 * and the updater are read first, because together they decide the engine; the CPU, debugger and
 * line counting are then checked against that engine. The steps share the PreparedRun they fill,
 * so their order matters.
 */
#include "runs/prepare_run.h"

#include <stdexcept>

#include "emu/arm_engine.h"
#include "emu/lcov_writer.h"
#include "runs/engine_choice.h"
#include "runs/run_refusal.h"
#include "sim/board.h"
#include "sim/board_layout.h"
#include "sim/elf_program.h"
#include "sim/loader.h"
#include "sim/text_format.h"

namespace flashupd {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

// ---- The inputs ----

const FileReader& reader(const RunRequest& r) {
  // Needed only for inputs named by a path. Its absence is a mistake of the calling program, not
  // of the user, hence no RunRefusal.
  if (!r.files) throw std::logic_error("a run input given as a file needs a file reader");
  return *r.files;
}

uint64_t input_size(const RunRequest& r, const RunInput& in) {
  return in.bytes ? in.bytes->size() : reader(r).size(in.path);
}

Bytes input_bytes(const RunRequest& r, RunField field, const RunInput& in, uint64_t max_size,
                  const std::string& limit) {
  // The file reader is handed the limit along with the path; bytes already in memory are measured
  // here, and their path only names them in the refusal.
  if (!in.bytes) return reader(r).read(in.path, max_size, limit);
  if (in.bytes->size() > max_size)
    throw RunRefusal(field,
                     std::to_string(in.bytes->size()) + " bytes, more than " + limit + " (" +
                         std::to_string(max_size) + " bytes)",
                     in.path);
  return *in.bytes;
}

// Looked at before it is read: it must fit in the RAM above the load address.
Bytes read_image(const RunRequest& r) {
  const uint32_t load = r.load_address;
  // The load address is tested first, so that the subtraction here and in the read below cannot go
  // under zero.
  if (load >= sim::Board::kRamSize || input_size(r, r.image) > sim::Board::kRamSize - load)
    throw RunRefusal(RunField::kImage,
                     std::to_string(input_size(r, r.image)) + " bytes do not fit in the board's " +
                         std::to_string(sim::Board::kRamSize >> 20) + " MiB of RAM above the load address " +
                         sim::hex_width(load, 8, sim::HexCase::kLower),
                     r.image.path);
  return input_bytes(r, RunField::kImage, r.image, sim::Board::kRamSize - load,
                     "the RAM above the load address");
}

std::optional<Bytes> read_flash(const RunRequest& r) {
  // A flash path where no file exists counts as no flash given, not as an error.
  if (!r.flash || (!r.flash->bytes && !reader(r).exists(r.flash->path))) return std::nullopt;
  const RunInput& in = *r.flash;
  auto wrong_size = [&](uint64_t size) {
    return RunRefusal(RunField::kFlash,
                      "a flash file holds exactly 4194304 bytes, this one " + std::to_string(size), in.path);
  };
  // Only a size that is too large is refused before reading. One reported too small passes here,
  // and the count of bytes read decides below.
  if (uint64_t declared = input_size(r, in); declared > sim::layout::kFlashSize) throw wrong_size(declared);
  // What stat says is not the size of every file: the bytes read are.
  Bytes flash = input_bytes(r, RunField::kFlash, in, sim::layout::kFlashSize, "the 4 MiB flash");
  if (flash.size() != sim::layout::kFlashSize) throw wrong_size(flash.size());
  return flash;
}

// What the board's loader cannot place is refused before anything runs; empty when it can.
std::string loader_refusal(const sim::ProgramReading& reading) {
  // A reading with neither a program nor a refusal gives an empty string, so it passes. The
  // missing ARM code is then dealt with by read_updater for an updater and by choose_engine for an
  // image.
  if (!reading.refusal.empty() || !reading.program) return reading.refusal;
  return sim::segment_refusal(*reading.program, sim::layout::kRamSize);
}

// The image may not cover the updater's code, its stack or its arena.
void refuse_placement(const RunRequest& r, size_t image_size, const sim::ElfProgram* program,
                      const char* whose) {
  // program is null for an image read as holding none; whose tells in the message which code is
  // meant, the image's or the updater's.
  if (std::string why = sim::placement_refusal(image_size, r.load_address, program, whose); !why.empty())
    throw RunRefusal(RunField::kImage, "the board cannot be given this image: " + why, r.image.path);
}

std::optional<Bytes> read_updater(const RunRequest& r, size_t image_size) {
  if (!r.updater) return std::nullopt;
  const RunInput& in = *r.updater;
  Bytes elf = input_bytes(r, RunField::kUpdater, in, sim::layout::kFlashSize, "the 4 MiB flash");
  const sim::ProgramReading updater = sim::read_program(elf);
  // The loader's refusal comes first, then the placement, then the lack of ARM code, so the user
  // sees the first of these that applies. Passing the loader's check does not prove there is a
  // program, which is why both tests below ask again.
  if (std::string why = loader_refusal(updater); !why.empty())
    throw RunRefusal(RunField::kUpdater, "the board cannot be given this updater: " + why, in.path);
  if (updater.program) refuse_placement(r, image_size, &*updater.program, "the updater's");
  if (!updater.program || !sim::carries_arm_code(*updater.program))
    throw RunRefusal(RunField::kUpdater,
                     "no ARM code at " + sim::hex(sim::layout::kCodeBase) + " in this updater ELF (" +
                         sim::no_arm_code_reason(updater) + ")",
                     in.path);
  // The ELF's bytes are kept, not the reading made of them: execute_run hands them to the ARM
  // engine.
  return elf;
}

// ---- The board ----

sim::RunOptions board_options(const RunRequest& r) {
  // The cut comes right after the Nth write: 0 would be a cut before the first
  // one, which is a cut at time 0.
  if (r.power_cut_after_writes == 0u)
    throw RunRefusal(RunField::kPowerCutAfterWrites,
                     "counts from 1 (a cut right after that write); for a cut before the first write use "
                     "--power-cut-at-ns 0");
  sim::RunOptions s;
  s.handover = r.handover;
  s.deviceWord = r.device_word;
  s.makerWord = r.maker_word;
  s.loadAddress = r.load_address;
  s.seed = r.seed;
  // The product is made in 64 bits: 5 seconds become 5000000000 ns, and it holds up to 18446744073
  // seconds.
  s.budgetNs = r.max_sim_seconds * kNsPerSecond;
  s.statusLoopChanges = r.status_passes;
  s.powerCutAfterWrites = r.power_cut_after_writes;
  s.powerCutAtNs = r.power_cut_at_ns;
  s.faults = r.faults;
  // Without a timing in the request, the default of RunOptions stays.
  if (r.flash_timing) s.flashTiming = *r.flash_timing;
  s.traceFlashWords = r.trace_words;
  s.traceSignals = r.signals;
  return s;
}

void take_signals_window(const RunRequest& r, PreparedRun& run) {
  if (!r.signals && (r.signals_from_ns || r.signals_to_ns))
    throw RunRefusal(RunField::kSignalsWindow, "limit the waveform file of --vcd, which is not given");
  // An open side becomes the widest limit, so one limit alone is never refused below. From 500
  // with no end passes, from 500 to 500 passes too, and from 500 to 400 is refused.
  run.signals_from_ns = r.signals_from_ns.value_or(0);
  run.signals_to_ns = r.signals_to_ns.value_or(UINT64_MAX);
  if (run.signals_from_ns > run.signals_to_ns)
    throw RunRefusal(RunField::kSignalsFrom, "the window starts after --vcd-to");
}

// ---- The engine and what only one engine does ----

void take_cpu(const RunRequest& r, PreparedRun& run) {
  // Reads run.engine and run.updater, so both must be set before this is called.
  const bool host = run.engine == sim::Engine::kHost;
  if (host && run.updater)
    throw RunRefusal(RunField::kUpdater,
                     "the host engine runs the updater built into flashupd; use --engine arm");
  if (host && r.cpu)
    throw RunRefusal(RunField::kCpu, "the host engine runs on the host's own CPU; use --engine arm");
  if (!host) {
    // Set for the ARM engine only; execute_run uses the CPU there when it has a value.
    run.cpu = r.cpu.value_or(emu::ArmOptions{}.cpu);
    // A CPU that cannot be loaded is found before anything runs or is written.
    std::string error;
    if (!emu::load_cpu(*run.cpu, &error)) throw RunRefusal(RunField::kCpuModule, error);
  }
  // No clock given and a clock of 0 differ: the first leaves run.cpu_mhz alone, the second is
  // refused. The engine is checked before the value, so a host run given 0 is told about the
  // engine.
  if (!r.cpu_mhz) return;
  if (host)
    throw RunRefusal(RunField::kCpuClock,
                     "instructions take board time only on the ARM engine; use --engine arm");
  run.cpu_mhz = *r.cpu_mhz;
  if (run.cpu_mhz == 0) throw RunRefusal(RunField::kCpuClock, "the clock needs at least 1 MHz");
}

// Both CPUs take the debugger and count blocks: the run's CPU stays.
void take_debugging(const RunRequest& r, PreparedRun& run) {
  const bool host = run.engine == sim::Engine::kHost;
  if (host && !r.gdb.empty())
    throw RunRefusal(RunField::kGdb, "the debugger works on the ARM engine's updater; use --engine arm");
  if (host && r.count_lines)
    throw RunRefusal(RunField::kCoverage, "lines are counted on the ARM engine's updater; use --engine arm");
  // An empty address means no debugger: execute_run opens its listener only for one that is not
  // empty.
  run.gdb = r.gdb;
}

void take_line_table(const RunRequest& r, PreparedRun& run) {
  if (!r.count_lines) return;
  // The lines come from the ELF's debugging sections, which an update image does not carry.
  std::string probe, error;
  // A trial write with no blocks, whose text is dropped: it shows before the run whether the ELF
  // has usable line information, rather than after it. The error is worded to follow "has" in the
  // message.
  if (!emu::write_lcov({}, run.line_table_elf(), "", &probe, &error))
    throw RunRefusal(RunField::kCoverage,
                     (run.updater ? r.updater->path : r.image.path) + " has " + error +
                         (run.updater ? "" : "; name the updater ELF that has them with --updater"));
  run.count_lines = true;
}

}  // namespace

// Fills the run in the order its parts depend on each other. The image's size is needed to place
// the updater, the updater's presence goes into the engine choice, and the last three steps read
// the engine or the updater from run. Moving one of them up would check it against values not yet
// set.
PreparedRun prepare_run(const RunRequest& r) {
  PreparedRun run;
  run.sim = board_options(r);
  run.sim.image = read_image(r);
  run.sim.flash = read_flash(r);
  take_signals_window(r, run);
  const sim::ProgramReading image = sim::read_program(run.sim.image);
  if (std::string why = loader_refusal(image); !why.empty())
    throw RunRefusal(RunField::kImage, "the board cannot be given this image: " + why, r.image.path);
  // This concerns the image's own code; read_updater makes the same check with the updater's
  // program, as either may be the code that runs.
  refuse_placement(r, run.sim.image.size(), image.program ? &*image.program : nullptr, "the image's");
  run.updater = read_updater(r, run.sim.image.size());
  EngineChoice choice = choose_engine(r.engine, run.updater.has_value(), image, r.image.path);
  run.engine = choice.engine;
  run.engine_reason = std::move(choice.reason);
  take_cpu(r, run);
  take_debugging(r, run);
  take_line_table(r, run);
  return run;
}

}  // namespace flashupd

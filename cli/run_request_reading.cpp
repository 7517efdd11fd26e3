#include "cli/run_request_reading.h"

#include "base/cli_error.h"
#include "base/file_io.h"
#include "base/numbers.h"
#include "cli/board_options.h"
#include "sim/board_layout.h"
#include "sim/flash_fault.h"

namespace flashupd {

namespace {

class CommandLineFiles final : public FileReader {
 public:
  bool exists(const std::string& path) const override { return file_exists(path); }
  uint64_t size(const std::string& path) const override { return input_size(path); }
  Bytes read(const std::string& path, uint64_t max_size, const std::string& limit) const override {
    return read_input(path, max_size, limit);
  }
};

std::optional<uint64_t> optional_number(const std::string& option, const std::string& text) {
  if (text.empty()) return std::nullopt;
  return parse_number(option, text);
}

std::vector<sim::FlashFault> read_faults(const std::vector<std::string>& specs) {
  std::vector<sim::FlashFault> faults;
  for (const std::string& spec : specs) {
    std::string error;
    auto fault = sim::parse_flash_fault(spec, &error);
    if (!fault) throw CliError("--fault " + spec + ": " + (error.empty() ? "not a fault" : error));
    faults.push_back(*fault);
  }
  return faults;
}

// "typ", "max", or a JSON file of times.
std::optional<sim::FlashTiming> read_flash_timing(const std::string& word) {
  if (word.empty()) return std::nullopt;
  if (auto named = sim::flash_timing_named(word)) return *named;
  Bytes text = read_input(word, sim::layout::kFlashSize, "a timing file may hold (the flash size)");
  std::string error;
  auto timing = sim::parse_flash_timing(std::string(text.begin(), text.end()), &error);
  if (!timing) throw CliError("--flash-timing " + word + ": " + error);
  return *timing;
}

std::optional<RunInput> optional_input(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return RunInput{path, std::nullopt};
}

// How a refusal names its field when it is about no file's contents.
struct FieldWords {
  RunField field;
  const char* words;      // nullptr: the reason says it all
  const char* separator;  // between the words and the reason
};
constexpr FieldWords kFieldWords[] = {
    {RunField::kBoard, nullptr, ""},
    {RunField::kImage, "the image", ": "},
    {RunField::kFlash, "--flash", ": "},
    {RunField::kUpdater, "--updater", ": "},
    {RunField::kEngine, "--engine arm", ": "},  // only the ARM engine is refused
    {RunField::kCpu, "--cpu", ": "},
    {RunField::kCpuModule, nullptr, ""},
    {RunField::kCpuClock, "--cpu-clock", ": "},
    {RunField::kPowerCutAfterWrites, "--power-cut-after-writes", ": "},
    {RunField::kSignalsWindow, "--vcd-from and --vcd-to", " "},
    {RunField::kSignalsFrom, "--vcd-from", ": "},
    {RunField::kGdb, "--gdb", ": "},
    {RunField::kCoverage, "--coverage", ": "},
};

}  // namespace

RunRequest run_request(const RunCommandOptions& o) {
  static const CommandLineFiles files;
  RunRequest r;
  const BoardNumbers board = board_numbers(o);
  r.handover = static_cast<uint32_t>(board.handover);
  r.device_word = static_cast<uint16_t>(board.deviceCode);
  r.maker_word = static_cast<uint16_t>(board.makerCode);
  r.load_address = static_cast<uint32_t>(board.loadAddress);
  r.max_sim_seconds = board.maxSimSeconds;
  r.status_passes = static_cast<unsigned>(board.statusPasses);
  if (!o.cpu_clock.empty()) r.cpu_mhz = board.cpuMhz;
  r.seed = parse_number("--seed", o.seed);
  r.power_cut_after_writes = optional_number("--power-cut-after-writes", o.power_cut_after_writes);
  r.power_cut_at_ns = optional_number("--power-cut-at-ns", o.power_cut_at_ns);
  r.faults = read_faults(o.faults);
  r.flash_timing = read_flash_timing(o.flash_timing);
  r.trace_words = o.trace_words;
  r.signals = !o.vcd.empty();
  r.signals_from_ns = optional_number("--vcd-from", o.vcd_from);
  r.signals_to_ns = optional_number("--vcd-to", o.vcd_to);
  r.image = RunInput{o.image, o.image_bytes};
  r.flash = optional_input(o.flash);
  r.updater = optional_input(o.updater);
  r.files = &files;
  r.engine = o.engine;
  r.cpu = o.cpu;
  r.gdb = o.gdb;
  r.count_lines = !o.coverage.empty();
  return r;
}

std::string refusal_text(const RunRefusal& refusal) {
  if (!refusal.file().empty()) return refusal.file() + ": " + refusal.why();
  for (const FieldWords& f : kFieldWords)
    if (f.field == refusal.field() && f.words) return f.words + std::string(f.separator) + refusal.why();
  return refusal.why();
}

}  // namespace flashupd

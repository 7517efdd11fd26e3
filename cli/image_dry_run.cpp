#include "cli/image_dry_run.h"

#include "base/cli_error.h"
#include "cli/run_command.h"
#include "cli/run_request_reading.h"

namespace flashupd {

namespace {

// What follows the outcome on a board.
std::string what_follows(const sim::RunResult& r) {
  switch (r.outcome) {
    case sim::Outcome::kReturned:
      return "a return to the board's loader with " + std::to_string(r.returnValue);
    case sim::Outcome::kReset:
      return "a board reset";
    case sim::Outcome::kStatusLoop:
      return "the status loop";
    case sim::Outcome::kFatalAlert:
      return "the fatal alert loop (display blinking, lights flickering)";
    case sim::Outcome::kWaitForever:
      return "an endless wait";
    case sim::Outcome::kPowerCut:
      return "nothing: the power is gone";
    case sim::Outcome::kTimeout:
      return "no end within the simulated time";
    case sim::Outcome::kBusError:
      return "a bus error: the board stops at an access nothing answers";
    case sim::Outcome::kFirmwareFault:
      return "a CPU exception";
    case sim::Outcome::kInterrupted:
      return "nothing: the run was stopped from outside";
  }
  return "?";
}

// The last line the console sent, without its line-end characters.
std::string last_console_line(const std::string& console) {
  size_t end = console.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = console.find_last_of("\r\n", end);
  return console.substr(start == std::string::npos ? 0 : start + 1,
                        end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

// The updater itself decides: it runs on the host engine, on an erased flash or
// the given one, with no faults, exactly as `run --engine host` would run it.
// *problem: why the update would not complete, when its outcome says so.
Json dry_run_verdict(const std::string& path, const Bytes& file, const std::string& flash,
                     const std::string& load_address, const Json& elf, std::string* problem) {
  const bool loader_refuses = elf.contains("loader_refusal");
  RunCommandOptions o;
  o.image = path;
  o.image_bytes = file;
  // An image the loader refuses never reaches the flash: the flash file cannot
  // stand before that refusal.
  o.flash = loader_refuses ? "" : flash;
  o.load_address = load_address;
  o.engine = sim::Engine::kHost;
  Json v;
  v["engine"] = sim::engine_name(*o.engine);
  v["flash"] = flash.empty() ? "erased" : flash;
  // The board's loader refuses the image: nothing runs.
  auto refused = [&v](const std::string& refusal) {
    v["outcome"] = "refused";
    v["completes"] = false;
    v["refusal"] = refusal;
    v["then"] = "nothing: the board's loader does not start it";
    return v;
  };
  sim::RunResult r;
  // Bad input gets no verdict: run refuses it the same way.
  try {
    r = execute_run(prepare_run(run_request(o)));
  } catch (const RunRefusal& e) {
    if (!loader_refuses) throw;
    return refused(refusal_text(e));
  } catch (const CliError& e) {
    if (!loader_refuses) throw;
    return refused(e.what());
  }
  const bool arm_code = elf["arm_code_at_0x700000"].get<bool>();
  bool completes = exit_status(r.outcome) == 0 && arm_code;
  v["outcome"] = sim::outcome_name(r.outcome);
  if (!r.details.empty()) v["details"] = r.details;
  v["completes"] = completes;
  if (!arm_code) v["board_would_start_it"] = false;
  v["console_last_line"] = last_console_line(r.console);
  v["display"] = r.displayText;
  v["then"] = what_follows(r);
  v["erased"] = r.erasedSectors;
  v["written"] = r.writtenSectors;
  if (exit_status(r.outcome) != 0)
    *problem = std::string("the update would not complete: the updater's dry run ends ") +
               sim::outcome_name(r.outcome) + (r.details.empty() ? "" : " (" + r.details + ")") + ", then " +
               what_follows(r);
  return v;
}

}  // namespace flashupd

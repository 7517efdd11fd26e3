/*
 * Runs an update image through prepare_run and execute_run on the host engine and turns the result
 * into a JSON verdict. An image that was refused gets a verdict with the same leading keys, but no
 * run.
 */
#include "runs/image_dry_run.h"

#include "runs/execute_run.h"
#include "runs/prepare_run.h"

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
  // For "ONE\r\nTWO\r\n" the end is 7, the last O, and the line end before it is at 4, so three
  // characters from 5 on give "TWO". A console that is empty or holds only line ends gives "".
  size_t end = console.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t start = console.find_last_of("\r\n", end);
  return console.substr(start == std::string::npos ? 0 : start + 1,
                        end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

Json refused_verdict(const std::string& flash, const std::string& refusal) {
  Json v;
  v["engine"] = sim::engine_name(sim::Engine::kHost);
  v["flash"] = flash.empty() ? "erased" : flash;
  v["outcome"] = "refused";
  v["completes"] = false;
  v["refusal"] = refusal;
  v["then"] = "nothing: the board's loader does not start it";
  return v;
}

Json dry_run_verdict(RunRequest request, const std::string& flash, const Json& elf, std::string* problem) {
  // request is a copy, so the caller's own engine choice stays as it was.
  request.engine = sim::Engine::kHost;
  const sim::RunResult r = execute_run(prepare_run(request));
  Json v;
  v["engine"] = sim::engine_name(*request.engine);
  v["flash"] = flash.empty() ? "erased" : flash;
  // The host engine runs its built-in updater even for an image without ARM code, which a board
  // would not start. A good outcome alone therefore does not make the update complete. elf must
  // hold this key as a boolean.
  const bool arm_code = elf["arm_code_at_0x700000"].get<bool>();
  bool completes = outcome_completes(r.outcome) && arm_code;
  v["outcome"] = sim::outcome_name(r.outcome);
  if (!r.details.empty()) v["details"] = r.details;
  v["completes"] = completes;
  if (!arm_code) v["board_would_start_it"] = false;
  v["console_last_line"] = last_console_line(r.console);
  v["display"] = r.displayText;
  v["then"] = what_follows(r);
  v["erased"] = r.erasedSectors;
  v["written"] = r.writtenSectors;
  // Only the outcome sets *problem: an image that merely lacks ARM code leaves it untouched,
  // though completes is false.
  if (!outcome_completes(r.outcome))
    *problem = std::string("the update would not complete: the updater's dry run ends ") +
               sim::outcome_name(r.outcome) + (r.details.empty() ? "" : " (" + r.details + ")") + ", then " +
               what_follows(r);
  return v;
}

}  // namespace flashupd

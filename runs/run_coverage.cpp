#include "runs/run_coverage.h"

#include "base/cli_error.h"
#include "emu/lcov_writer.h"

namespace flashupd {

std::string CoverageUnion::tracefile() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string text, error;
  if (!emu::write_lcov(blocks_, elf_, "flashupd", &text, &error)) throw CliError("--coverage: " + error);
  return text;
}

}  // namespace flashupd

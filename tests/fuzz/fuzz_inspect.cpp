// inspect on fuzzed files and flash dumps: the first byte chooses which. Mode 0
// takes the bytes as the file inspect is given (an update image, or any other
// file run would place), with its dry-run verdict on an erased flash; the other
// modes put the bytes into an otherwise erased 4 MiB flash, at the boot region,
// the FPGA sector or the code directory, and read that as a dump.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "base/cli_error.h"
#include "cli/inspect.h"
#include "image_file/inspect_flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  flashupd::Bytes bytes(data + 1, data + size);
  std::ostringstream out;
  try {
    if (mode == 0) {
      flashupd::print_inspect_report(flashupd::inspect_report("fuzzed.elf", bytes, "", "0x01000000"), out);
    } else {
      constexpr uint32_t kPlaces[] = {0, 0x0, 0x10000, 0x20000};
      flashupd::Bytes flash(0x400000, 0xFF);
      const size_t at = kPlaces[mode];
      for (size_t i = 0; i < bytes.size() && at + i < flash.size(); ++i) flash[at + i] = bytes[i];
      flashupd::print_inspect_report(flashupd::flash_report("fuzzed.bin", flash), out);
    }
  } catch (const flashupd::CliError&) {
    // A refusal with a clear message is a right answer.
  }
  return 0;
}

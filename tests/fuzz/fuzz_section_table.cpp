// The updater's section-table reader on an image of fuzzed bytes in board RAM, as
// the board's loader leaves it: the table is built and every code section looked up.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/section_table.h"
#include "sim/board.h"
#include "sim/host_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::RunOptions options;
  options.image.assign(data, data + size);
  options.budgetNs = 100'000'000;  // 0.1 s: the console's section table takes most of it
  sim::Board board(options);
  uint32_t image = 0;
  try {
    image = board.load();
  } catch (const std::invalid_argument&) {
    return 0;  // the loader refuses it: the updater never sees it
  }
  sim::run_on_board(board, [&] {
    if (load_section_table(image) == 0) return;
    for (const char* name : {".uboot", ".linux", ".rom", ".info", ".fpga", ".boot", ""}) find_section(name);
  });
  return 0;
}

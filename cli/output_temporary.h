// The temporary file of one output of an OutputSet (cli/output_set.h), from its
// opening before the work to its name beside the target while the set commits:
// an unnamed file in the output's directory (O_TMPFILE), or, where the file
// system has none, an unnamed file in memory that gets a named temporary only
// during commit.
#pragma once

#include <cstddef>

#include "cli/output_set.h"

namespace flashupd {

// The whole buffer, retried when a signal interrupts it; false with *error set
// when the write fails.
bool write_all(int fd, const void* data, size_t size, int& error);

class OutputTemporary {
 public:
  // Opens o's temporary (a new file's mode, or the replaced file's mode and
  // owner). Throws CliError naming o when its directory cannot take a new file.
  static void open(Output& o);
  // These give 0 or why they failed.
  static int move_out_of_memory(Output& o);  // the contents from memory into a named temporary
  static int stage(Output& o);               // names the temporary beside the target
  // Its temporary and descriptors go.
  static void release(Output& o);

 private:
  static int open_named(Output& o);
  static int keep_owner_and_mode(Output& o);
};

}  // namespace flashupd

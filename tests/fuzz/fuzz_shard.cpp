// sweep-merge on a fuzzed shard file: the limit a large file is read to from its
// first bytes, the shard read and checked, merged alone, and shown as the summary
// table and as JSON, as sweep-merge shows it.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "base/cli_error.h"
#include "cli/sweep_json.h"
#include "cli/sweep_shard.h"
#include "cli/sweep_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flashupd::Bytes bytes(data, data + size);
  std::ostringstream out;
  try {
    out << flashupd::shard_read_limit(bytes, "fuzzed head");
  } catch (const flashupd::CliError&) {
    // A refusal with a clear message is a right answer.
  }
  try {
    const flashupd::SweepCampaign merged =
        flashupd::merge_shards({flashupd::shard_from_text(bytes, "fuzzed shard")}, {"fuzzed shard"});
    flashupd::print_sweep_table(merged, out);
    out << flashupd::json_text(flashupd::campaign_json(merged), true);
  } catch (const flashupd::CliError&) {
  }
  return 0;
}

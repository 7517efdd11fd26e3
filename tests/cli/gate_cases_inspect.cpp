// inspect's exit status as a gate, and the rule for an image's ARM code: what a
// sound-looking success hid before.
#include <gtest/gtest.h>

#include <algorithm>

#include "gate_cases.h"

namespace clitest {

namespace {

using nlohmann::json;

// The small image, packed into the scratch directory (more pack arguments after).
std::string small_image(const ScratchDir& dir, const std::vector<std::string>& more = {}) {
  std::string image = dir.path("update.elf");
  std::vector<std::string> args = pack_args(write_payloads(dir, 0x1000, 0x2000, 0x3000, 0x800, 0x801), image);
  args.insert(args.end(), more.begin(), more.end());
  Outcome packed = flashupd(args);
  EXPECT_EQ(packed.status, 0) << packed.err;
  return image;
}

// Flips one byte of a section, at the given distance from its start (as binutils reads the image).
void flip_section_byte(const std::string& image, const std::string& section, uint32_t at) {
  for (const SectionHeader& s : readelf_sections(image)) {
    if (s.name != section) continue;
    Bytes b = read_bytes(image);
    b[s.offset + at] ^= 0x01;
    write_bytes(image, b);
    return;
  }
  ADD_FAILURE() << "no section " << section;
}

// Clears the execute flag of the first program header.
void clear_execute_flag(const std::string& image) {
  Bytes b = read_bytes(image);
  size_t flags = le32(b, 28) + 24;  // e_phoff, then p_flags
  ASSERT_NE(b[flags] & 1, 0) << "the code segment has no execute flag to clear";
  b[flags] &= static_cast<uint8_t>(~1u);
  write_bytes(image, b);
}

// inspect exits 1 with exactly these problems, and prints each as a problem line.
void expect_problems(const std::string& file, const std::vector<std::string>& problems) {
  Outcome r = flashupd({"inspect", file, "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(parse_json(r.out)["problems"], json(problems));
  Outcome text = flashupd({"inspect", file});
  EXPECT_EQ(text.status, 1);
  for (const std::string& p : problems)
    EXPECT_NE(text.out.find("  problem: " + p + "\n"), std::string::npos) << p << "\n" << text.out;
}

}  // namespace

std::vector<GateCase> inspect_gate_cases() {
  return {
      GateCase{"inspect_fails_a_random_flash_dump",
               "a random 4 MiB dump listed 12 problem lines and exited 0",
               [](const ScratchDir& dir) {
                 std::string dump = dir.path("random.bin");
                 write_bytes(dump, pattern(0x400000, 7));
                 Outcome r = flashupd({"inspect", dump, "--json"});
                 EXPECT_EQ(r.status, 1) << r.err;
                 json report = parse_json(r.out);
                 EXPECT_EQ(report["kind"], "flash-dump");
                 const json& problems = report["problems"];
                 // Every problem of the directory is one of the dump's.
                 for (const json& p : report["code_directory"]["problems"])
                   EXPECT_NE(
                       std::find(problems.begin(), problems.end(), "code directory: " + p.get<std::string>()),
                       problems.end())
                       << p;
                 EXPECT_GE(problems.size(), 12u) << problems;
                 Outcome text = flashupd({"inspect", dump});
                 EXPECT_EQ(text.status, 1);
                 EXPECT_NE(text.out.find("  problem: "), std::string::npos) << text.out;
               }},
      GateCase{"inspect_fails_an_image_whose_kernel_data_crc_is_bad",
               "exit 0 with warnings [] although the .linux data CRC did not match",
               [](const ScratchDir& dir) {
                 std::string image = small_image(dir);
                 flip_section_byte(image, ".linux", 64 + 0x100);
                 // The updater writes it all the same: the dry run completes.
                 EXPECT_TRUE(parse_json(flashupd({"inspect", image, "--json"}).out)["verdict"]["completes"]);
                 expect_problems(image, {".linux: data CRC does not match"});
               }},
      GateCase{"inspect_fails_an_image_whose_rom_header_crc_is_bad",
               "exit 0 although the .rom legacy header CRC did not match",
               [](const ScratchDir& dir) {
                 std::string image = small_image(dir);
                 flip_section_byte(image, ".rom", 40);  // in the header's image name
                 expect_problems(image, {".rom: legacy header CRC does not match"});
               }},
      GateCase{"inspect_fails_an_image_without_the_code_ok_marker",
               "exit 0 although .info was no \"CODE OK\" marker, which the flash then lacks",
               [](const ScratchDir& dir) {
                 std::string info = dir.path("info.bin");
                 write_bytes(info, Bytes(16, 'x'));
                 std::string image = small_image(dir, {"--info", info});
                 expect_problems(image, {".info: not the 16-byte \"CODE OK\" marker"});
               }},
      GateCase{"code_segment_without_execute_flag_runs_on_the_arm_engine",
               "the built-in updater ran on the host engine (returned) instead of the image's code",
               [](const ScratchDir& dir) {
                 std::string image = small_image(dir);
                 clear_execute_flag(image);
                 Outcome r = flashupd({"run", image, "--flash-out", dir.path("flash.bin"), "--json"});
                 EXPECT_EQ(r.status, 0) << r.err;
                 json j = parse_json(r.out);
                 EXPECT_EQ(j["engine"], "arm");
                 EXPECT_EQ(j["outcome"], "returned");
                 EXPECT_NE(j["engine_reason"].get<std::string>().find("carries ARM code"), std::string::npos)
                     << j;
                 Outcome inspected = flashupd({"inspect", image, "--json"});
                 EXPECT_EQ(inspected.status, 0) << inspected.out;
                 EXPECT_TRUE(parse_json(inspected.out)["elf"]["arm_code_at_0x700000"].get<bool>());
               }},
      GateCase{"code_segment_without_execute_flag_stops_at_its_endless_wait",
               "--engine arm refused the image (no ARM code); with the image taken, the wait went unseen",
               [](const ScratchDir& dir) {
                 // An FPGA payload over its limit: the updater waits endlessly after its message.
                 std::string image = dir.path("update.elf");
                 std::vector<std::string> args =
                     pack_args(write_payloads(dir, 0x400, 0x800, 0x1000, 0x10000, 0x1000), image);
                 args.push_back("--allow-invalid");
                 ASSERT_EQ(flashupd(args).status, 0);
                 clear_execute_flag(image);
                 // The clock moves time on where a wait the engine does not know would hang the run.
                 Outcome r = flashupd({"run", image, "--engine", "arm", "--cpu-clock", "100",
                                       "--max-sim-seconds", "2", "--json"});
                 EXPECT_EQ(r.status, 1) << r.err;
                 EXPECT_EQ(parse_json(r.out)["outcome"], "wait-forever") << r.out;
               }},
  };
}

}  // namespace clitest

// Each bad field of a run request gives its named refusal.
#include "runs/run_refusal.h"

#include <gtest/gtest.h>

#include "elf_writer.h"
#include "request_images.h"
#include "runs/prepare_run.h"
#include "sim/board_layout.h"

namespace {

using flashupd::RunField;
using flashupd::RunRequest;
using runs_test::arm_image;

// An ELF whose one segment reaches past the end of the file: the loader cannot place it.
flashupd::Bytes torn_elf() {
  // The count is set apart from the list the callback returns, so the two have to agree: one
  // segment here.
  test_support::ElfFile f;
  f.segmentCount = 1;
  f.segments = [](const std::vector<test_support::SectionLayout>&) {
    return std::vector<test_support::ElfSegment>{{0x100000, 0x01000000, 0x100, 0x100, 5}};
  };
  return test_support::write_elf(f);
}

// One row of the table: a single change to a sound request, and the refusal it must lead to. spoil
// is a plain function pointer, so its lambda cannot capture anything.
struct RefusalCase {
  const char* name;
  void (*spoil)(RunRequest&);
  RunField field;
  // Compared in full, so a case whose refusal names no file must say so with an empty string.
  const char* file;  // the path the refusal names, or empty
  // Only searched for within the reason, so a case can leave out text that varies, such as a byte
  // count.
  const char* why;   // what the reason says
};

// ImageAboveTheRam loads at 0x04000000 - 16 = 0x03fffff0, which leaves 16 bytes of room, less than
// the 52 bytes of a 32-bit ELF header alone. LoadAddressPastTheRam leaves none.
const RefusalCase kCases[] = {
    {"PowerCutAtZeroWrites", [](RunRequest& r) { r.power_cut_after_writes = 0; },
     RunField::kPowerCutAfterWrites, "", "counts from 1 (a cut right after that write)"},
    {"ImageAboveTheRam", [](RunRequest& r) { r.load_address = sim::layout::kRamSize - 16; }, RunField::kImage,
     "update.elf", "bytes do not fit in the board's 64 MiB of RAM above the load address 0x03fffff0"},
    {"LoadAddressPastTheRam", [](RunRequest& r) { r.load_address = sim::layout::kRamSize; }, RunField::kImage,
     "update.elf", "bytes do not fit"},
    {"ImageTheLoaderCannotPlace", [](RunRequest& r) { r.image.bytes = torn_elf(); }, RunField::kImage,
     "update.elf", "the board cannot be given this image: "},
    {"FlashOfTheWrongSize",
     [](RunRequest& r) {
       r.flash = {{"flash.bin", flashupd::Bytes(100)}};
     },
     RunField::kFlash, "flash.bin", "a flash file holds exactly 4194304 bytes, this one 100"},
    {"WindowWithoutSignals", [](RunRequest& r) { r.signals_to_ns = 5; }, RunField::kSignalsWindow, "",
     "limit the waveform file of --vcd, which is not given"},
    {"WindowBackwards",
     [](RunRequest& r) {
       // With signals left off, the refusal would be the one of WindowWithoutSignals instead.
       r.signals = true;
       r.signals_from_ns = 200;
       r.signals_to_ns = 100;
     },
     RunField::kSignalsFrom, "", "the window starts after --vcd-to"},
    {"UpdaterAboveTheFlashSize",
     [](RunRequest& r) {
       // One byte over 4 * 1024 * 1024 = 4194304. These zero bytes are no ELF either, yet the size
       // is the reason expected, so it has to be judged before the contents.
       r.updater = {{"up.elf", flashupd::Bytes(sim::layout::kFlashSize + 1)}};
     },
     RunField::kUpdater, "up.elf", "4194305 bytes, more than the 4 MiB flash (4194304 bytes)"},
    {"UpdaterWithoutArmCode",
     [](RunRequest& r) {
       r.updater = {{"up.elf", flashupd::Bytes{1, 2, 3}}};
     },
     RunField::kUpdater, "up.elf", "no ARM code at 0x700000 in this updater ELF ("},
    {"UpdaterTheLoaderCannotPlace",
     [](RunRequest& r) {
       r.updater = {{"up.elf", torn_elf()}};
     },
     RunField::kUpdater, "up.elf", "the board cannot be given this updater: "},
    {"ArmEngineWithoutCode",
     [](RunRequest& r) {
       // The reason names the image, but the field at fault is the engine and the refusal's file
       // stays empty.
       r.image.bytes = flashupd::Bytes{};
       r.engine = sim::Engine::kArm;
     },
     RunField::kEngine, "", "update.elf carries no ARM code at 0x700000 (the file is empty)"},
    {"UpdaterOnTheHost",
     [](RunRequest& r) {
       r.engine = sim::Engine::kHost;
       // An updater with ARM code, so that only the choice of engine is left to refuse.
       r.updater = {{"up.elf", arm_image()}};
     },
     RunField::kUpdater, "", "the host engine runs the updater built into flashupd; use --engine arm"},
    {"CpuOnTheHost",
     [](RunRequest& r) {
       r.engine = sim::Engine::kHost;
       r.cpu = emu::CpuKind::kDynarmic;
     },
     RunField::kCpu, "", "the host engine runs on the host's own CPU; use --engine arm"},
    {"ClockOnTheHost",
     [](RunRequest& r) {
       r.engine = sim::Engine::kHost;
       // A clock of at least 1 MHz, which keeps this apart from ClockOfNoMegahertz.
       r.cpu_mhz = 200;
     },
     RunField::kCpuClock, "", "instructions take board time only on the ARM engine; use --engine arm"},
    {"ClockOfNoMegahertz", [](RunRequest& r) { r.cpu_mhz = 0; }, RunField::kCpuClock, "",
     "the clock needs at least 1 MHz"},
    {"DebuggerOnTheHost",
     [](RunRequest& r) {
       r.engine = sim::Engine::kHost;
       r.gdb = "0";
     },
     RunField::kGdb, "", "the debugger works on the ARM engine's updater; use --engine arm"},
    {"LinesOnTheHost",
     [](RunRequest& r) {
       r.engine = sim::Engine::kHost;
       // This image has no line table either, as the last case shows, so the engine has to be
       // checked before the table.
       r.count_lines = true;
     },
     RunField::kCoverage, "", "lines are counted on the ARM engine's updater; use --engine arm"},
    {"LinesOfAnImageWithoutLineTable", [](RunRequest& r) { r.count_lines = true; }, RunField::kCoverage, "",
     "update.elf has "},
};

class RunRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RunRefusalTest, NamesTheFieldAndWhy) {
  const RefusalCase& c = GetParam();
  // Built anew for each case, so no change carries over to the next.
  RunRequest r = runs_test::request_for(arm_image());
  c.spoil(r);
  try {
    flashupd::prepare_run(r);
    // Reached only if nothing was thrown. An exception of another type passes the handler below,
    // and GoogleTest reports it as a failure.
    FAIL() << "prepared";
  } catch (const flashupd::RunRefusal& e) {
    EXPECT_EQ(e.field(), c.field) << e.why();
    EXPECT_EQ(e.file(), c.file);
    EXPECT_NE(e.why().find(c.why), std::string::npos) << e.why();
  }
}

// The case name ends the test's name, as in
// Fields/RunRefusalTest.NamesTheFieldAndWhy/WindowBackwards, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, RunRefusalTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace

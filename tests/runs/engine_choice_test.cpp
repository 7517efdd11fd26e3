/*
 * Checks which engine a run gets, and the exact sentence that explains it, from three inputs: the
 * engine asked for, whether an updater ELF is given, and whether the image holds ARM code. The
 * table covers the choices that succeed, each row run as its own test. The one combination that
 * must be refused, the ARM engine with no code from either source, has a separate test because it
 * ends in an exception.
 */
#include "runs/engine_choice.h"

#include <gtest/gtest.h>

#include "request_images.h"
#include "runs/run_refusal.h"

namespace {

using flashupd::choose_engine;
using sim::Engine;

enum class Image { kArmCode, kEmpty };

struct EngineCase {
  const char* name;
  // Empty when no engine is asked for, which leaves the choice to the code that is at hand.
  std::optional<Engine> asked;
  bool updater;
  Image image;
  Engine engine;
  // Compared in full, so a change of wording in the chooser has to be made here too.
  const char* reason;
};

const EngineCase kCases[] = {
    {"UpdaterCallsForArm", std::nullopt, true, Image::kEmpty, Engine::kArm,
     "--updater gives the ARM code, which the ARM engine runs"},
    {"ImageCodeCallsForArm", std::nullopt, false, Image::kArmCode, Engine::kArm,
     "the image carries ARM code at 0x700000, which the ARM engine runs"},
    {"NoCodeRunsOnHost", std::nullopt, false, Image::kEmpty, Engine::kHost,
     "the image carries no ARM code at 0x700000 (the file is empty): the updater built into flashupd runs it "
     "on the host engine; a board would not start this image"},
    {"HostAskedOverArmCode", Engine::kHost, false, Image::kArmCode, Engine::kHost,
     "--engine host: the updater built into flashupd"},
    {"ArmAskedWithUpdater", Engine::kArm, true, Image::kEmpty, Engine::kArm,
     "--engine arm, with the code of --updater"},
    {"ArmAskedWithImageCode", Engine::kArm, false, Image::kArmCode, Engine::kArm,
     "--engine arm, with the image's ARM code"},
};

class EngineChoiceTest : public testing::TestWithParam<EngineCase> {};

TEST_P(EngineChoiceTest, PicksTheEngineAndSaysWhy) {
  const EngineCase& c = GetParam();
  const flashupd::Bytes image = c.image == Image::kArmCode ? runs_test::arm_image() : flashupd::Bytes{};
  const flashupd::EngineChoice choice = choose_engine(c.asked, c.updater, sim::read_program(image), "a.elf");
  EXPECT_EQ(choice.engine, c.engine);
  EXPECT_EQ(choice.reason, c.reason);
}

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, EngineChoiceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

TEST(EngineChoice, ArmAskedWithoutArmCodeIsRefusedNamingTheImage) {
  try {
    choose_engine(Engine::kArm, false, sim::read_program({}), "a.elf");
    // Reached only if nothing was thrown; without it a missing refusal would pass unnoticed.
    FAIL() << "the ARM engine was given no code";
  } catch (const flashupd::RunRefusal& e) {
    EXPECT_EQ(e.field(), flashupd::RunField::kEngine);
    EXPECT_EQ(e.why(),
              "a.elf carries no ARM code at 0x700000 (the file is empty); give --updater ELF, or use "
              "--engine host");
  }
}

}  // namespace

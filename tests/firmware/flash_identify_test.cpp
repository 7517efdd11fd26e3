/*
 * Checks how flash_identify reads the device and maker codes from the flash chip and picks an
 * entry of flashDeviceTable, and checks that table's contents. Identification leaves its results
 * in globals: the two codes, currentGeometry and flashStatus. The tests script the two
 * identification words and read those globals afterwards. The last tests look at the sector map
 * and the command addresses without running an identification.
 */
#include <gtest/gtest.h>

#include "board/address_map.h"
#include "flash/flash_geometry.h"
#include "scripted_bus.h"

using namespace test;

namespace {

// Word 0 supplies the maker code and also receives the 0xF0 write that ends each session; word 1
// supplies the device code.
constexpr uint32_t kWord0 = 0x50000000;
constexpr uint32_t kWord1 = 0x50000002;

TEST(FlashIdentify, TwoAutoselectSessionsThenTheFirstDevice) {
  ScriptedBus bus;
  flashStatus = 99;  // identification starts from a clean status
  bus.script(kWord1, {0x005F});
  bus.script(kWord0, {0x0001});
  flash_identify();

  const std::vector<BusAccess> autoselect = {W16(0x5000AAAA, 0xAA), W16(0x50005554, 0x55),
                                             W16(0x5000AAAA, 0x90)};
  // Each session reads one word and is closed before the next one opens, so the unlock writes
  // appear twice.
  std::vector<BusAccess> expected = autoselect;
  expected.push_back(R16(kWord1, 0x005F));
  expected.push_back(W16(kWord0, 0xF0));
  expected.insert(expected.end(), autoselect.begin(), autoselect.end());
  expected.push_back(R16(kWord0, 0x0001));
  expected.push_back(W16(kWord0, 0xF0));
  EXPECT_EQ(bus.log, expected);

  EXPECT_EQ(flashStatus, 0);
  EXPECT_EQ(currentGeometry, &flashDeviceTable[0]);
  EXPECT_EQ(currentGeometry->sector_count, 71);
  EXPECT_EQ(currentGeometry->size_kb, 4096);
  EXPECT_EQ(flashDeviceCode, 0x5Fu);
  EXPECT_EQ(flashMakerCode, 0x01u);
}

struct IdentifyCase {
  uint16_t deviceWord;
  uint16_t makerWord;
  // True when the low device byte is 0x5F, which selects entry 0 of the table.
  bool known;
  friend void PrintTo(const IdentifyCase& c, std::ostream* out) {
    *out << std::hex << "device 0x" << c.deviceWord << ", maker 0x" << c.makerWord << std::dec;
  }
};

class FlashIdentifyCodes : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(FlashIdentifyCodes, OnlyTheLowByteOfTheDeviceWordCounts) {
  const IdentifyCase& c = GetParam();
  ScriptedBus bus;
  bus.script(kWord1, {c.deviceWord});
  bus.script(kWord0, {c.makerWord});
  flash_identify();
  EXPECT_EQ(flashDeviceCode, c.deviceWord & 0xFFu);
  EXPECT_EQ(flashMakerCode, c.makerWord & 0xFFu);
  if (c.known) {
    EXPECT_EQ(flashStatus, 0);
    EXPECT_EQ(currentGeometry, &flashDeviceTable[0]);
  } else {
    // A code that is not found leaves currentGeometry on the end entry rather than on null, with
    // zero sectors and status 12.
    EXPECT_EQ(flashStatus, 12);
    EXPECT_EQ(currentGeometry, &flashDeviceTable[1]);
    EXPECT_EQ(currentGeometry->marker, 0xFFFFFFFFu);
    EXPECT_EQ(currentGeometry->sector_count, 0);
  }
}

// 0xA55F still matches because its low byte is 0x5F, while 0x5F00 does not. The maker code takes
// no part: 0xFFFF as maker is accepted, and 0x5F as maker does not rescue device 0x5E.
INSTANTIATE_TEST_SUITE_P(
    Words, FlashIdentifyCodes,
    ::testing::Values(IdentifyCase{0x005F, 0x0001, true}, IdentifyCase{0xA55F, 0x0001, true},
                      IdentifyCase{0xFF5F, 0xFFFF, true}, IdentifyCase{0x005F, 0x0000, true},
                      IdentifyCase{0x0000, 0x0001, false}, IdentifyCase{0x5F00, 0x0001, false},
                      IdentifyCase{0x00FF, 0x0001, false}, IdentifyCase{0xFFFF, 0xFFFF, false},
                      IdentifyCase{0x005E, 0x005F, false}));

TEST(FlashGeometry, SectorMapOfTheDevice) {
  const FlashGeometry& g = flashDeviceTable[0];
  EXPECT_EQ(g.marker, 14u);
  EXPECT_EQ(g.device_code, 0x5F);
  ASSERT_EQ(g.sector_count, 71);
  EXPECT_EQ(g.sector_start[0], 0u);
  EXPECT_EQ(g.sector_start[7], 0xE000u);
  EXPECT_EQ(g.sector_start[8], 0x10000u);
  EXPECT_EQ(g.sector_start[9], 0x20000u);
  EXPECT_EQ(g.sector_start[70], 0x3F0000u);
  // The map holds one more start than there are sectors, so the last sector has an end too: 8 *
  // 0x2000 + 63 * 0x10000 = 0x400000, which is 4096 KB.
  EXPECT_EQ(g.sector_start[71], 0x400000u);
  EXPECT_EQ(static_cast<uint32_t>(g.size_kb) * 1024u, g.sector_start[71]);
  for (int i = 0; i < g.sector_count; ++i) {
    EXPECT_EQ(g.sector_start[i + 1] - g.sector_start[i], i < 8 ? 0x2000u : 0x10000u) << "sector " << i;
  }

  const FlashGeometry& end = flashDeviceTable[1];
  EXPECT_EQ(end.marker, 0xFFFFFFFFu);
  EXPECT_EQ(end.sector_count, 0);
  EXPECT_EQ(end.size_kb, 0);
  EXPECT_EQ(end.device_code, 0);
  // The end entry has no map, so sector_count must be checked before sector_start is used.
  EXPECT_EQ(end.sector_start, nullptr);
}

TEST(FlashGeometry, CommandAddressesAreTheUnlockAddresses) {
  ScriptedBus bus;
  flash_set_command_addresses();
  EXPECT_EQ(commandAddress1, 0x5000AAAAu);
  EXPECT_EQ(commandAddress2, 0x50005554u);
  EXPECT_EQ(commandAddress3, 0x5000AAAAu);
  // Setting the addresses only fills the three variables; the flash sees no access.
  EXPECT_TRUE(bus.log.empty());
}

}  // namespace

/*
 * Identifies the flash chip and publishes its sector layout to the erase, write and verify code.
 * flash_identify reads both codes and leaves currentGeometry on a table entry; the sector
 * functions dereference that pointer, so it must run before them. flash_set_command_addresses must
 * run before flash_program_word, which sends its command cycles to the addresses held in those
 * variables.
 */
#include "flash/flash_geometry.h"

#include "board/address_map.h"
#include "board/bus_access.h"

namespace {

// The device word sits in autoselect word 1, the maker code in word 0.
constexpr uint32_t kAutoselectMaker = board::kFlashBase | 0x0;
constexpr uint32_t kAutoselectDevice = board::kFlashBase | 0x2;

// Eight 8 KiB boot sectors, then 63 sectors of 64 KiB, then the end of the flash.
constexpr uint32_t kSmallSectors = 8;
constexpr uint32_t kSectorCount = 71;
constexpr uint32_t kSmallSectorSize = 0x2000;
constexpr uint32_t kLargeSectorSize = 0x10000;

struct SectorMap {
  // One entry more than there are sectors, so that start[i + 1] is the end of the last sector too.
  uint32_t start[kSectorCount + 1];
};

constexpr SectorMap make_sector_map() {
  SectorMap map{};
  for (uint32_t i = 0; i <= kSectorCount; ++i) {
    // Entry 7 is 7 * 0x2000 = 0xE000, entry 8 is 1 * 0x10000, and entry 71 is 64 * 0x10000 =
    // 0x400000, the end of the flash.
    map.start[i] = i < kSmallSectors ? i * kSmallSectorSize : (i - kSmallSectors + 1) * kLargeSectorSize;
  }
  return map;
}

constexpr SectorMap kSectorMap = make_sector_map();
static_assert(kSectorMap.start[kSmallSectors] == kLargeSectorSize);
static_assert(kSectorMap.start[kSectorCount] == board::kFlashWindowSize);

}  // namespace

const FlashGeometry flashDeviceTable[kDeviceTableLength] = {
    {14, static_cast<int32_t>(kSectorCount), 4096, 0x5F, kSectorMap.start},
    {kEndMarker, 0, 0, 0, nullptr},
};

MODULE_STATE FlashStatus flashStatus = 0;
MODULE_STATE const FlashGeometry* currentGeometry = nullptr;
MODULE_STATE uint32_t flashDeviceCode = 0;
MODULE_STATE uint32_t flashMakerCode = 0;
MODULE_STATE uint32_t commandAddress1 = 0;
MODULE_STATE uint32_t commandAddress2 = 0;
MODULE_STATE uint32_t commandAddress3 = 0;

void flash_geometry_reset_state() {
  flashStatus = 0;
  currentGeometry = nullptr;
  flashDeviceCode = 0;
  flashMakerCode = 0;
  commandAddress1 = 0;
  commandAddress2 = 0;
  commandAddress3 = 0;
}

void flash_reset() { board::write16(board::kFlashBase, kCommandReset); }

// Until flash_reset, reads return identification words instead of stored data, so both readers
// below reset the device afterwards.
void flash_autoselect() {
  board::write16(kUnlockAddress1, kUnlockData1);
  board::write16(kUnlockAddress2, kUnlockData2);
  board::write16(kUnlockAddress1, kCommandAutoselect);
}

void flash_read_device_code() {
  flash_autoselect();
  flashDeviceCode = board::read16(kAutoselectDevice) & 0xFFu;
  flash_reset();
}

void flash_read_maker_code() {
  flash_autoselect();
  flashMakerCode = board::read16(kAutoselectMaker) & 0xFFu;
  flash_reset();
}

void flash_identify() {
  flashStatus = flash_status::kOk;
  flash_read_device_code();
  flash_read_maker_code();
  // The end entry's device code is 0, so a search that finds nothing stops on it.
  for (int i = 0; i < kDeviceTableLength; ++i) {
    // Set before the comparison, so a failed search leaves the end entry; its sector_count of 0
    // makes flash_erase_sector refuse every index.
    currentGeometry = &flashDeviceTable[i];
    if (currentGeometry->device_code == flashDeviceCode) break;
  }
  if (currentGeometry->marker == kEndMarker) flashStatus = flash_status::kUnknownDevice;
}

void flash_set_command_addresses() {
  commandAddress1 = kUnlockAddress1;
  commandAddress2 = kUnlockAddress2;
  commandAddress3 = kUnlockAddress1;
}

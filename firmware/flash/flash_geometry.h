// Flash identification, the device table with its sector map, and the driver state.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

// Result of a flash driver operation; 0 is success.
using FlashStatus = int32_t;

namespace flash_status {
inline constexpr FlashStatus kOk = 0;
inline constexpr FlashStatus kNotIdentified = 4;  // set by the update when identification failed
inline constexpr FlashStatus kUnknownDevice = 12;
inline constexpr FlashStatus kProgramFailed = 19;
inline constexpr FlashStatus kProgramLateFailed = 20;
inline constexpr FlashStatus kProgramTimeout = 21;
inline constexpr FlashStatus kEraseFailed = 22;
inline constexpr FlashStatus kEraseLateFailed = 23;
inline constexpr FlashStatus kEraseTimeout = 24;
inline constexpr FlashStatus kBadSector = 26;
}  // namespace flash_status

struct FlashGeometry {
  uint32_t marker;  // 0xFFFFFFFF marks the end entry
  int32_t sector_count;
  int32_t size_kb;
  uint8_t device_code;           // low 8 bits of autoselect word 1
  const uint32_t* sector_start;  // sector_count + 1 flash offsets
};

inline constexpr uint32_t kEndMarker = 0xFFFFFFFF;
inline constexpr int kDeviceTableLength = 2;
extern const FlashGeometry flashDeviceTable[kDeviceTableLength];

// Command cycles: unlock addresses and command words.
inline constexpr uint32_t kUnlockAddress1 = 0x5000AAAA;  // flash word 0x5555
inline constexpr uint32_t kUnlockAddress2 = 0x50005554;  // flash word 0x2AAA
inline constexpr uint16_t kUnlockData1 = 0x00AA;
inline constexpr uint16_t kUnlockData2 = 0x0055;
inline constexpr uint16_t kCommandAutoselect = 0x0090;
inline constexpr uint16_t kCommandProgram = 0x00A0;
inline constexpr uint16_t kCommandEraseSetup = 0x0080;
inline constexpr uint16_t kCommandSectorErase = 0x0030;
inline constexpr uint16_t kCommandReset = 0x00F0;

// Driver state, all zero before flash_identify.
extern MODULE_STATE FlashStatus flashStatus;
extern MODULE_STATE const FlashGeometry* currentGeometry;
extern MODULE_STATE uint32_t flashDeviceCode;
extern MODULE_STATE uint32_t flashMakerCode;
extern MODULE_STATE uint32_t commandAddress1;
extern MODULE_STATE uint32_t commandAddress2;
extern MODULE_STATE uint32_t commandAddress3;

void flash_reset();
void flash_autoselect();
void flash_read_device_code();
void flash_read_maker_code();
void flash_identify();
void flash_set_command_addresses();

void flash_geometry_reset_state();

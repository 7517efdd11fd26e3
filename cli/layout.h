// The flash layout and the limits that the updater applies to an update image:
// what pack refuses, what inspect checks and what run reports sector by sector.
#pragma once

#include <array>
#include <cstdint>

namespace flashupd {

inline constexpr uint32_t kFlashSize = 0x400000;
inline constexpr int kSectorCount = 71;
inline constexpr uint32_t kBootBlockSize = 0xE000;  // sectors 0 to 6
inline constexpr uint32_t kSector7Start = 0xE000;
inline constexpr uint32_t kFpgaSectorStart = 0x10000;
inline constexpr uint32_t kFpgaLimit = 0x10000;
inline constexpr uint32_t kCodeRegionStart = 0x20000;
inline constexpr uint32_t kDirectorySize = 48;
inline constexpr uint32_t kFirstCodeOffset = kCodeRegionStart + kDirectorySize;
inline constexpr int kFirstCodeSector = 9;
inline constexpr uint32_t kLegacyHeaderSize = 64;
inline constexpr uint32_t kPayloadAlignment = 0x8000;
inline constexpr uint32_t kUpdaterLinkAddress = 0x700000;
inline constexpr uint32_t kInfoSize = 16;

// Directory slot order of the code region.
inline constexpr std::array<const char*, 4> kCodeSectionNames = {".uboot", ".linux", ".rom", ".info"};

// Start of sector s (0 to 70); sector_start(71) is the end of the flash.
constexpr uint32_t sector_start(int s) {
  return s <= 8 ? static_cast<uint32_t>(s) * 0x2000 : 0x10000 + static_cast<uint32_t>(s - 8) * 0x10000;
}
constexpr int sector_of(uint32_t offset) {
  return offset < 0x10000 ? static_cast<int>(offset / 0x2000)
                          : 8 + static_cast<int>((offset - 0x10000) / 0x10000);
}
constexpr uint64_t round_up16(uint64_t size) { return (size + 15) & ~uint64_t{15}; }

// The boot payload length as the updater counts it: up to an even number.
constexpr uint64_t boot_payload_size(uint32_t section_size) {
  uint64_t payload = section_size - kLegacyHeaderSize;
  return payload + (payload & 1);
}

}  // namespace flashupd

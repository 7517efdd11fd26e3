// The 64-byte legacy image header in front of every payload but .info:
// big-endian fields, a CRC-32 over the header and one over the data behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/file_io.h"

namespace flashupd {

inline constexpr uint32_t kLegacyMagic = 0x27051956;

// Field values of the header; the numbers are the format's own.
namespace legacy {
inline constexpr uint8_t kOsLinux = 5;
inline constexpr uint8_t kOsBootLoader = 17;
inline constexpr uint8_t kArchArm = 2;
inline constexpr uint8_t kTypeStandalone = 1;
inline constexpr uint8_t kTypeKernel = 2;
inline constexpr uint8_t kTypeFirmware = 5;
inline constexpr uint8_t kTypeFilesystem = 7;
inline constexpr uint8_t kCompressionNone = 0;
}  // namespace legacy

struct LegacyFields {
  uint32_t magic = kLegacyMagic;
  uint32_t header_crc = 0;
  uint32_t time = 0;
  uint32_t size = 0;
  uint32_t load = 0;
  uint32_t entry = 0;
  uint32_t data_crc = 0;
  uint8_t os = 0;
  uint8_t arch = 0;
  uint8_t type = 0;
  uint8_t compression = 0;
  std::string name;  // up to 32 bytes, NUL-padded in the header
};

// What a header found in an image or in the flash says, and whether it holds.
struct LegacyCheck {
  bool magic_ok = false;
  LegacyFields fields;
  bool header_crc_ok = false;
  bool size_fits = false;     // header plus data lie within the bytes available
  bool size_matches = false;  // header plus data are exactly the bytes available
  bool data_crc_ok = false;   // only computed when size_fits
};

uint32_t crc32_of(const uint8_t* data, size_t size);

// Reads a header from the first 64 of `available` bytes at `p`; nullopt when fewer than 64.
std::optional<LegacyCheck> check_legacy(const uint8_t* p, size_t available);

// True when bytes already are a legacy image: the magic, and size field + 64 = length.
bool is_legacy_image(const Bytes& bytes);

// A new header in front of data, with both CRCs worked out.
Bytes wrap_legacy(const Bytes& data, const std::string& name, uint32_t time, uint8_t os, uint8_t arch,
                  uint8_t type);

const char* legacy_type_name(uint8_t type);

}  // namespace flashupd

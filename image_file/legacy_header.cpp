#include "image_file/legacy_header.h"

#include <zlib.h>

#include <cstring>

#include "updater/staging.h"

namespace flashupd {

namespace {

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t header_crc_of(const uint8_t* header) {
  uint8_t copy[kLegacyHeaderSize];
  std::memcpy(copy, header, sizeof copy);
  put_be32(copy + 4, 0);  // the header CRC is taken with its own field zero
  return crc32_of(copy, sizeof copy);
}

}  // namespace

uint32_t crc32_of(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    uInt chunk = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
    crc = crc32(crc, data, chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

std::optional<LegacyCheck> check_legacy(const uint8_t* p, size_t available) {
  if (available < kLegacyHeaderSize) return std::nullopt;
  LegacyCheck c;
  LegacyFields& f = c.fields;
  f.magic = be32(p);
  f.header_crc = be32(p + 4);
  f.time = be32(p + 8);
  f.size = be32(p + 12);
  f.load = be32(p + 16);
  f.entry = be32(p + 20);
  f.data_crc = be32(p + 24);
  f.os = p[28];
  f.arch = p[29];
  f.type = p[30];
  f.compression = p[31];
  const char* name = reinterpret_cast<const char*>(p + 32);
  f.name.assign(name, strnlen(name, 32));
  c.magic_ok = f.magic == kLegacyMagic;
  c.header_crc_ok = header_crc_of(p) == f.header_crc;
  uint64_t total = uint64_t{kLegacyHeaderSize} + f.size;
  c.size_fits = total <= available;
  c.size_matches = total == available;
  if (c.size_fits) c.data_crc_ok = crc32_of(p + kLegacyHeaderSize, f.size) == f.data_crc;
  return c;
}

bool is_legacy_image(const Bytes& bytes) {
  if (bytes.size() < kLegacyHeaderSize) return false;
  return be32(bytes.data()) == kLegacyMagic &&
         uint64_t{be32(bytes.data() + 12)} + kLegacyHeaderSize == bytes.size();
}

Bytes wrap_legacy(const Bytes& data, const std::string& name, uint32_t time, uint8_t os, uint8_t arch,
                  uint8_t type) {
  Bytes out(kLegacyHeaderSize + data.size(), 0);
  uint8_t* h = out.data();
  put_be32(h, kLegacyMagic);
  put_be32(h + 8, time);
  put_be32(h + 12, static_cast<uint32_t>(data.size()));
  put_be32(h + 24, crc32_of(data.data(), data.size()));
  h[28] = os;
  h[29] = arch;
  h[30] = type;
  h[31] = legacy::kCompressionNone;
  std::memcpy(h + 32, name.data(), name.size() < 32 ? name.size() : 32);
  put_be32(h + 4, header_crc_of(h));
  if (!data.empty()) std::memcpy(h + kLegacyHeaderSize, data.data(), data.size());
  return out;
}

const char* legacy_type_name(uint8_t type) {
  switch (type) {
    case legacy::kTypeStandalone:
      return "standalone";
    case legacy::kTypeKernel:
      return "kernel";
    case 3:
      return "ramdisk";
    case 4:
      return "multi";
    case legacy::kTypeFirmware:
      return "firmware";
    case 6:
      return "script";
    case legacy::kTypeFilesystem:
      return "filesystem";
    default:
      return "other";
  }
}

}  // namespace flashupd

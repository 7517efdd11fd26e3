#include "sim/flash_cfi.h"

namespace sim {

namespace {

// The smallest n with 2^n >= value.
uint8_t log2_up(uint64_t value) {
  uint8_t n = 0;
  while ((uint64_t(1) << n) < value) ++n;
  return n;
}

uint64_t div_up(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

constexpr int kSectorCount = 71;

}  // namespace

uint16_t cfi_word(const FlashTiming& t, uint32_t wordAddress) {
  // Typical times as 2^n (us for a word, ms for an erase), maxima as 2^n times those.
  const uint8_t programTyp = log2_up(div_up(t.programTypicalNs, 1'000));
  const uint8_t eraseTyp = log2_up(div_up(t.eraseTypicalNs, 1'000'000));
  const uint8_t chipTyp = log2_up(div_up(kSectorCount * t.eraseTypicalNs, 1'000'000));
  const uint8_t programMax = log2_up(div_up(div_up(t.programMaxNs, 1'000), uint64_t(1) << programTyp));
  const uint8_t eraseMax = log2_up(div_up(div_up(t.eraseMaxNs, 1'000'000), uint64_t(1) << eraseTyp));
  const uint8_t chipMax =
      log2_up(div_up(div_up(kSectorCount * t.eraseMaxNs, 1'000'000), uint64_t(1) << chipTyp));

  switch (wordAddress & 0xFF) {
    // Query identification: "QRY", command set 0x0002 (AMD), its extended table at 0x40.
    case 0x10:
      return 'Q';
    case 0x11:
      return 'R';
    case 0x12:
      return 'Y';
    case 0x13:
      return 0x02;
    case 0x15:
      return 0x40;
    // Supply: 2.7 V to 3.6 V, no programming voltage.
    case 0x1B:
      return 0x27;
    case 0x1C:
      return 0x36;
    // Timing.
    case 0x1F:
      return programTyp;
    case 0x21:
      return eraseTyp;
    case 0x22:
      return chipTyp;
    case 0x23:
      return programMax;
    case 0x25:
      return eraseMax;
    case 0x26:
      return chipMax;
    // Geometry: 2^22 bytes, a 16-bit interface, no write buffer, two erase regions.
    case 0x27:
      return 22;
    case 0x28:
      return 0x01;
    case 0x2C:
      return 2;
    case 0x2D:
      return 8 - 1;  // 8 sectors of 0x20 * 256 bytes
    case 0x2F:
      return 0x20;
    case 0x31:
      return 63 - 1;  // 63 sectors of 0x100 * 256 bytes
    case 0x34:
      return 0x01;
    // Primary extended table, version 1.1: unlock cycles needed, erase suspend to read
    // and program, protection per sector, temporary unprotect, bottom boot.
    case 0x40:
      return 'P';
    case 0x41:
      return 'R';
    case 0x42:
      return 'I';
    case 0x43:
      return '1';
    case 0x44:
      return '1';
    case 0x46:
      return 0x02;
    case 0x47:
      return 0x01;
    case 0x48:
      return 0x01;
    case 0x49:
      return 0x04;
    case 0x4F:
      return 0x02;
    default:
      return 0x00;
  }
}

}  // namespace sim

#include "flash/sector_ops.h"

#include "board/address_map.h"
#include "board/bus_access.h"
#include "flash/flash_geometry.h"
#include "flash/flash_program.h"
#include "panel/display.h"
#include "panel/fatal_alert.h"
#include "panel/lights.h"
#include "runtime/console.h"
#include "runtime/format_text.h"

namespace {

// Room for the sector text with a few characters to spare.
constexpr uint32_t kSectorTextSize = 20;
constexpr uint32_t kErrorTextLength = 16;
constexpr char kErrorWords[] = "FOUND ERROR";

void show_sector_text(const char* format, int32_t index) {
  char text[kSectorTextSize];
  format_text(text, sizeof text, format, static_cast<int>(index));
  lcd_show(DisplayText::first_of(text));
}

// Codes that end the run with the error text; any other status goes back to the caller.
bool is_reported(FlashStatus code) { return (code >= 1 && code <= 4) || (code >= 10 && code <= 26); }

}  // namespace

int erase_sector(int32_t index) {
  console_printf(kEraseSectorLine, static_cast<int>(index));
  show_sector_text("ERASING SECT.%3d", index);
  flash_erase_sector(index);
  if (flashStatus != flash_status::kOk) {
    report_flash_error();
    return 0;
  }
  lights_step(0);
  return 1;
}

int write_sector(int32_t index, board::BoardAddr source) {
  const uint32_t start = currentGeometry->sector_start[index];
  const uint32_t end = currentGeometry->sector_start[index + 1];
  console_printf("WRITING SECTOR %4d (%x, %x)\n", static_cast<int>(index), static_cast<unsigned>(start),
                 static_cast<unsigned>(end));
  show_sector_text("WRITING SECT.%3d", index);
  for (uint32_t offset = start; offset < end; offset += 2) {
    flash_program_word(board::kFlashBase | offset, board::ram_read16(source + (offset - start)));
    if (flashStatus != flash_status::kOk) {
      report_flash_error();
      return 0;
    }
  }
  lights_step(0);
  return 1;
}

int verify_sector(int32_t index, board::BoardAddr source) {
  const uint32_t start = currentGeometry->sector_start[index];
  const uint32_t end = currentGeometry->sector_start[index + 1];
  for (uint32_t offset = start; offset < end; offset += 2) {
    const uint16_t expected = board::ram_read16(source + (offset - start));
    const uint32_t address = board::kFlashBase | offset;
    const uint16_t actual = board::read16(address);
    if (actual != expected) {
      // No line end: the caller's next output continues this line.
      console_printf("sector %04d write error: *0x%08x=0x%04x must be 0x%04x", static_cast<int>(index),
                     static_cast<unsigned>(address), static_cast<unsigned>(actual),
                     static_cast<unsigned>(expected));
      return 0;
    }
  }
  return 1;
}

int write_verify_sector(int32_t index, board::BoardAddr source) {
  for (;;) {
    if (!write_sector(index, source)) return 0;
    if (verify_sector(index, source)) return 1;
    erase_sector(index);
  }
}

void report_flash_error() {
  if (is_reported(flashStatus)) show_error_code(static_cast<uint32_t>(flashStatus));
}

void show_error_code(uint32_t code) {
  char text[kErrorTextLength];
  for (uint32_t i = 0; i < kErrorTextLength; ++i) text[i] = ' ';
  for (uint32_t i = 0; i < sizeof kErrorWords - 1; ++i) text[i] = kErrorWords[i];

  // Right-aligned in the last four places; a digit is left out only while every
  // higher one was left out too, so inner zeros stay.
  const uint32_t digits[4] = {code / 1000 % 10, code / 100 % 10, code / 10 % 10, code % 10};
  bool started = false;
  for (uint32_t i = 0; i < 4; ++i) {
    started = started || digits[i] != 0 || i == 3;
    if (started) text[12 + i] = static_cast<char>('0' + digits[i]);
  }

  for (uint32_t i = 0; i < kErrorTextLength; ++i) console_putc(static_cast<uint8_t>(text[i]));
  fatal_blink();
}

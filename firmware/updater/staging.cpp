#include "updater/staging.h"

#include "board/address_map.h"
#include "board/board_ram.h"
#include "board/bus_access.h"
#include "flash/flash_geometry.h"
#include "flash/sector_ops.h"
#include "image/section_table.h"
#include "panel/display.h"
#include "runtime/console.h"
#include "updater/code_stream.h"

MODULE_STATE int32_t bootSize = 0;

namespace {

// The checksum word is compared as it lies in memory; the section need not be aligned.
uint32_t section_word(board::BoardAddr address) {
  return static_cast<uint32_t>(board::ram_read8(address)) |
         (static_cast<uint32_t>(board::ram_read8(address + 1)) << 8) |
         (static_cast<uint32_t>(board::ram_read8(address + 2)) << 16) |
         (static_cast<uint32_t>(board::ram_read8(address + 3)) << 24);
}

// The flash sits on a 16-bit bus: it is read a whole word at a time, even where
// the comparison goes by bytes.
uint16_t flash_word(uint32_t offset) { return board::read16(board::kFlashBase | offset); }

// The word at an even flash offset, low half first, in the CPU's order.
uint32_t flash_word32(uint32_t offset) {
  return flash_word(offset) | (static_cast<uint32_t>(flash_word(offset + 2)) << 16);
}

// True when the size bytes at source equal the flash bytes from the even flash
// offset start on. A byte behind the last one is read with it but not compared.
bool flash_holds(uint32_t start, board::BoardAddr source, uint32_t size) {
  for (uint32_t i = 0; i < size; i += 2) {
    uint16_t word = flash_word(start + i);
    if ((word & 0xFF) != board::ram_read8(source + i)) return false;
    if (i + 1 < size && (word >> 8) != board::ram_read8(source + i + 1)) return false;
  }
  return true;
}

}  // namespace

int stage_fpga_image() {
  board::BoardPtr<SectionEntry> fpga = find_section(".fpga");
  uint32_t size = fpga->size;
  board::BoardAddr data = fpga->data;
  // Refused before any comparison, so that nothing is read beyond the FPGA sector.
  if (size > kFpgaSectorLimit) {
    console_puts("\r\nFPGA image too big !!\r\n");
    board::wait_forever();
  }

  uint32_t sectorStart = currentGeometry->sector_start[kFpgaSector];
  uint32_t flashWord = flash_word32(sectorStart + kLegacyDataCrcOffset);
  if (flashWord == section_word(data + kLegacyDataCrcOffset) && size >= kLegacyHeaderSize &&
      flash_holds(sectorStart + kLegacyHeaderSize, data + kLegacyHeaderSize, size - kLegacyHeaderSize))
    return 0;

  board::ram_fill(stagingBase, 0xFF, kFpgaSectorLimit);
  board::ram_copy(stagingBase, data, size);
  stagingOffset = 0;
  return 1;
}

int stage_boot_image() {
  board::BoardPtr<SectionEntry> boot = find_section(".boot");
  if (!boot) return 0;

  board::BoardAddr payload = boot->data + kLegacyHeaderSize;
  uint32_t payloadLength = boot->size - kLegacyHeaderSize;
  stagingOffset = 0;
  uint32_t evenLength = payloadLength + (payloadLength & 1);
  bootSize = static_cast<int32_t>(evenLength);
  // The plain length is tested too: a section shorter than its header gives a
  // length near 2^32, whose even count wraps to a small number.
  if (evenLength > kBootBlockSize || payloadLength > kBootBlockSize) {
    console_puts("\r\nboot too big !!\r\n");
    board::wait_forever();
  }

  // The block is formed in the staging buffer, which is free by now: nothing is
  // written behind the image.
  board::ram_copy(stagingBuffer, payload, payloadLength);
  board::ram_fill(stagingBuffer + payloadLength, 0, kBootBlockSize - payloadLength);
  stagingBase = stagingBuffer;
  return flash_holds(currentGeometry->sector_start[0], stagingBuffer, kBootBlockSize) ? 0 : 1;
}

void update_boot_region() {
  if (!stage_boot_image()) return;
  console_puts("\r\nERASING BOOT\r\n");
  for (int32_t j = 0; j < kBootSectorCount; ++j)
    if (!erase_sector(j)) return;
  console_printf("WRITING BOOT bootSize %x\n", static_cast<unsigned>(bootSize));
  lcd_show("WRITING BOOT    ");
  const uint32_t* sectorStart = currentGeometry->sector_start;
  for (int32_t j = 0; j < kBootSectorCount; ++j) {
    advance_staging(sectorStart[j + 1] - sectorStart[j]);
    if (!write_verify_sector(j, sectorSource)) return;
  }
}

void staging_reset_state() { bootSize = 0; }

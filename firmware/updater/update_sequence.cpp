#include "updater/update_sequence.h"

#include "board/address_map.h"
#include "flash/flash_geometry.h"
#include "flash/sector_ops.h"
#include "image/section_table.h"
#include "panel/display.h"
#include "panel/fatal_alert.h"
#include "panel/lights.h"
#include "runtime/console.h"
#include "updater/arena.h"
#include "updater/code_stream.h"
#include "updater/staging.h"

namespace {

[[noreturn]] void refuse_image() {
  console_puts("Bad Image !!\r\n");
  lcd_show("  INVALID CODE  ");
  fatal_blink();
}

// The section's bytes, from its data address for its size, lie inside the image
// as loaded: not before it, not past its section header table, and in the RAM.
// The sums are 64 bits wide, so that a damaged size cannot wrap into the image.
bool inside_image(board::BoardPtr<SectionEntry> section) {
  uint64_t start = section->data;
  uint64_t end = start + section->size;
  uint64_t inRam = start - board::kRamBase;  // wraps to a huge value below the RAM
  return start >= imageStart && end <= sectionTableEnd && inRam <= board::kRamSize &&
         section->size <= board::kRamSize - inRam;
}

// The FPGA sector needs its section, and both staged payloads need at least their
// legacy header; every section the update reads must lie inside the image.
// Anything else is refused while the flash is still untouched.
void check_staged_payloads() {
  board::BoardPtr<SectionEntry> fpga = find_section(".fpga");
  if (!fpga || fpga->size < kLegacyHeaderSize) refuse_image();
  board::BoardPtr<SectionEntry> boot = find_section(".boot");
  if (boot && boot->size < kLegacyHeaderSize) refuse_image();
  for (int k = 0; k < kCodeSectionCount; ++k)
    if (!inside_image(find_section(codeSectionNames[k]))) refuse_image();
  if (!inside_image(fpga) || (boot && !inside_image(boot))) refuse_image();
}

uint32_t sector_size(const FlashGeometry* geometry, int32_t index) {
  return geometry->sector_start[index + 1] - geometry->sector_start[index];
}

}  // namespace

uint64_t measure_code_image() {
  console_puts("        SECTION  LMA         OFFSET      SIZE\n");
  uint64_t offset = kFirstCodeSectionOffset;
  for (sectionCount = 0; sectionCount < kCodeSectionCount; ++sectionCount) {
    board::BoardPtr<SectionEntry> section = find_section(codeSectionNames[sectionCount]);
    if (!section) refuse_image();
    console_printf("%15s  0x%08x  0x%08x  0x%08x\n\r", section->name,
                   static_cast<unsigned>(section->load_address), static_cast<unsigned>(offset),
                   static_cast<unsigned>(section->size));
    // Summed wide: a damaged size near 2^32 must not wrap into something that fits.
    offset += (static_cast<uint64_t>(section->size) + 15) & ~static_cast<uint64_t>(15);
  }
  return offset;
}

void run_update() {
  lcd_show("WRITING CODE    ");
  flash_identify();
  if (flashStatus != flash_status::kOk) {
    flashStatus = flash_status::kNotIdentified;
    report_flash_error();
    return;
  }

  uint64_t end = measure_code_image();
  const FlashGeometry* geometry = currentGeometry;
  // The formatter's integers are 32 bits wide; the test below uses the whole sum.
  console_printf("Image sz = %u  flash sz = %u Kb\r\n", static_cast<unsigned>(end),
                 static_cast<unsigned>(geometry->size_kb));
  if (end > static_cast<uint64_t>(geometry->size_kb) * 1024) {
    console_puts("Image and flash size are incompatible !!\r\n");
    lcd_show("  IMAGE SIZE KO ");
    fatal_blink();
  }
  check_staged_payloads();
  flash_set_command_addresses();

  stagingBuffer = arena_alloc(kStagingBufferSize);
  stagingBase = stagingBuffer;
  carryCount = 0;
  sectorSource = stagingBuffer;
  sectionCount = 0;
  lights_step(1);

  if (stage_fpga_image()) {
    lights_step(0);
    console_puts("ERASING FPGA SECTORs\r\n");
    if (!erase_sector(kFpgaSector)) return;
    lcd_show("WRITING FPGA SEC");
    advance_staging(sector_size(geometry, kFpgaSector));
    if (!write_verify_sector(kFpgaSector, sectorSource)) return;
  }

  console_puts("\r\nERASING FLASH\r\n");
  lcd_show("ERASING FLASH   ");
  lights_step(1);
  for (int32_t s = geometry->sector_count - 1; s >= kFirstCodeSector; --s)
    if (!erase_sector(s)) return;

  console_puts("WRITING CODE\r\n");
  lcd_show("WRITING CODE    ");
  build_code_directory();
  sectionCount = 0;
  for (int32_t i = kFirstCodeSector; i < geometry->sector_count; ++i) {
    fill_code_sector(sector_size(geometry, i));
    if (!write_verify_sector(i, sectorSource)) return;
    // A last section that runs past the sector where it began is written out whole.
    if (sectionCount == kCodeSectionCount && carryCount == 0) break;
  }

  lights_step(1);
  update_boot_region();
  lights_step(1);
  lcd_show("CODE OK         ");
  console_puts("CODE OK\r\n");
}

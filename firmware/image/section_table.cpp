#include "image/section_table.h"

uint32_t imageByteOrder = 1;
board::BoardPtr<SectionEntry> sectionList;

void section_table_reset_state() {
  imageByteOrder = 1;
  sectionList = {};
}

#include "updater/code_stream.h"

const char* const codeSectionNames[kCodeSectionCount] = {".uboot", ".linux", ".rom", ".info"};

CodeDirectory codeDirectory = {};
int32_t sectionCount = 0;
uint32_t carryCount = 0;
board::BoardAddr carryPointer = 0;
board::BoardAddr stagingBuffer = 0;
board::BoardAddr stagingBase = 0;
uint32_t stagingOffset = 0;
board::BoardAddr sectorSource = 0;

void code_stream_reset_state() {
  codeDirectory = {};
  sectionCount = 0;
  carryCount = 0;
  carryPointer = 0;
  stagingBuffer = 0;
  stagingBase = 0;
  stagingOffset = 0;
  sectorSource = 0;
}

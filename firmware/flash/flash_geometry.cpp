#include "flash/flash_geometry.h"

#include "board/bus_access.h"

FlashStatus flashStatus = 0;
const FlashGeometry* currentGeometry = nullptr;
uint32_t flashDeviceCode = 0;
uint32_t flashMakerCode = 0;
uint32_t commandAddress1 = 0;
uint32_t commandAddress2 = 0;
uint32_t commandAddress3 = 0;

void flash_geometry_reset_state() {
  flashStatus = 0;
  currentGeometry = nullptr;
  flashDeviceCode = 0;
  flashMakerCode = 0;
  commandAddress1 = 0;
  commandAddress2 = 0;
  commandAddress3 = 0;
}

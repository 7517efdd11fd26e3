# Cross build for the board: ARM926EJ-S, ARM state, little-endian, freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(FLASHUPD_ARM_FLAGS "-mcpu=arm926ej-s -marm -mlittle-endian -ffreestanding -fno-builtin -ffunction-sections -fdata-sections -fstack-usage")
set(CMAKE_C_FLAGS_INIT "${FLASHUPD_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FLASHUPD_ARM_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${FLASHUPD_ARM_FLAGS}")

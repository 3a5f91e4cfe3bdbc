# 32-bit ARM Linux (armhf: ARMv7 and newer, with hardware floating point), with Debian's
# cross compiler (g++-arm-linux-gnueabihf). The processor is named as `uname -m` names it
# on those machines.
set(triplet arm-linux-gnueabihf)
# Its C library is Debian's libc6-dev:armhf.
set(multiarch ON)
include(${CMAKE_CURRENT_LIST_DIR}/../cross-linux.cmake)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
# Debian names the architecture otherwise than the processor.
set(HEAP_EXPLORER_DEBIAN_ARCHITECTURE armhf)

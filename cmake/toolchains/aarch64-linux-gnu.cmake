# 64-bit ARM Linux, with Debian's cross compiler (g++-aarch64-linux-gnu).
set(triplet aarch64-linux-gnu)
# Its C library is Debian's libc6-dev:arm64.
set(multiarch ON)
include(${CMAKE_CURRENT_LIST_DIR}/../cross-linux.cmake)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# Debian names the architecture otherwise than the processor.
set(HEAP_EXPLORER_DEBIAN_ARCHITECTURE arm64)

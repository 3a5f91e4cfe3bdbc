# 64-bit RISC-V Linux, with Debian's cross compiler (g++-riscv64-linux-gnu).
set(triplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../cross-linux.cmake)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static)
set(HEAP_EXPLORER_DEBIAN_ARCHITECTURE riscv64)

# 64-bit RISC-V Linux, with Debian's cross compiler (g++-riscv64-linux-gnu).
set(triplet riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../cross-linux.cmake)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
# Debian 12 has no riscv64 libc6-dev of its own, and Debian's archive no longer serves the
# glibc-source package of the cross compiler's copy of the C library (glibc 2.36-8), the form
# in which the release carries the source that a static program's C library asks for: so the
# program links the system's C library, and carries only GCC's libraries, whose licence asks
# for no source. Here it runs with the cross compiler's copy (libc6-riscv64-cross).
set(HEAP_EXPLORER_SHARED_LIBC ON)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static -L /usr/${triplet})
set(HEAP_EXPLORER_DEBIAN_ARCHITECTURE riscv64)

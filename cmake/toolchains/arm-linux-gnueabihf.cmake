# 32-bit ARM Linux (armhf: ARMv7 and newer, with hardware floating point), with Debian's
# cross compiler (g++-arm-linux-gnueabihf). Its programs run on an x86-64 machine under
# qemu-user (qemu-user-static). The processor is named as `uname -m` names it there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries and headers come from the target's root only; programs that run during the
# build, from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
# Debian names the architecture otherwise than the processor.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)

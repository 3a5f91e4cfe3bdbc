# Prints what a toolchain file of cmake/toolchains/ says of its build, a line each: the
# C++ compiler, what runs its programs here (nothing for this machine's own), and the
# Debian architecture of its Linux programs (nothing for another system's).
#
#     cmake [-DTOOLCHAIN=cmake/toolchains/NAME.cmake] -P packaging/toolchain.cmake
#
# Without TOOLCHAIN, of a build for this machine: the compiler CMake looks for first, and
# this machine's architecture.
set(CMAKE_CXX_COMPILER c++)
if(TOOLCHAIN)
  include(${TOOLCHAIN})
elseif(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE HEAP_EXPLORER_DEBIAN_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
endif()
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
message("compiler=${CMAKE_CXX_COMPILER}\nemulator=${emulator}\n"
        "architecture=${HEAP_EXPLORER_DEBIAN_ARCHITECTURE}")

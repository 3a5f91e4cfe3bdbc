# Prints what a toolchain file of cmake/toolchains/ says of its build, a line each: the
# C++ compiler, and what runs its programs here (nothing for this machine's own).
#
#     cmake [-DTOOLCHAIN=cmake/toolchains/NAME.cmake] -P packaging/toolchain.cmake
#
# Without TOOLCHAIN, of a build for this machine: the compiler CMake looks for first.
set(CMAKE_CXX_COMPILER c++)
if(TOOLCHAIN)
  include(${TOOLCHAIN})
endif()
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
message("compiler=${CMAKE_CXX_COMPILER}\nemulator=${emulator}")

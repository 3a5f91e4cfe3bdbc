# Writes what a toolchain file of cmake/toolchains/ says of its build into OUTPUT, as a JSON
# object: the C++ compiler, what runs its programs here (empty for this machine's own), and
# the Debian architecture of its Linux programs (empty for another system's).
#
#     cmake [-DTOOLCHAIN=cmake/toolchains/NAME.cmake] -DOUTPUT=FILE -P packaging/toolchain.cmake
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
set(emulator "[]")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  string(JSON length LENGTH "${emulator}")
  string(JSON emulator SET "${emulator}" ${length} "\"${word}\"")
endforeach()
set(said "{}")
string(JSON said SET "${said}" compiler "\"${CMAKE_CXX_COMPILER}\"")
string(JSON said SET "${said}" emulator "${emulator}")
string(JSON said SET "${said}" architecture "\"${HEAP_EXPLORER_DEBIAN_ARCHITECTURE}\"")
file(WRITE ${OUTPUT} "${said}\n")

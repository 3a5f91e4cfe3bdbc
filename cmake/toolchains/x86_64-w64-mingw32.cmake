# 64-bit Windows, with Debian's MinGW-w64 cross compiler in its POSIX threads flavour
# (g++-mingw-w64-x86-64-posix). Its programs run on Linux under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the target's root only; programs that run during the
# build, from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine maps Windows' shared user data at a fixed address, which now and then lies where
# address space randomization put something first: Wine then says "failed to map the shared
# user data" (shown only where WINEDEBUG lets errors through) and ends with status 1 before
# the program runs, about once in 4,000 runs here. Its programs run without the randomization.
set(CMAKE_CROSSCOMPILING_EMULATOR setarch -R wine)

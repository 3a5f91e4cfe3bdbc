# What every Linux toolchain file in cmake/toolchains/ shares: Debian's cross compiler for
# the GNU triplet that the file sets in `triplet`, whose programs run on an x86-64 machine
# under qemu-user (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# Libraries and headers come from the target's root only; programs that run during the
# build, from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where Debian releases the architecture (multiarch is set in the toolchain file), the C
# library comes from that architecture's own development package, libc6-dev:ARCH, kept
# current with Debian's updates, and not from the cross toolchain's copy, which is older:
# its headers, with the kernel's, in place of the copy's, and its start files and
# libraries before it. The C++ library and GCC's own headers stay the cross compiler's.
if(multiarch)
  execute_process(COMMAND ${triplet}-g++ -dumpversion OUTPUT_VARIABLE gccVersion
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${triplet}-g++ -print-file-name=include OUTPUT_VARIABLE gccInclude
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(cxxInclude /usr/${triplet}/include/c++/${gccVersion})
  if(NOT EXISTS /usr/include/${triplet}/bits/libc-header-start.h)
    message(FATAL_ERROR "${triplet}'s programs link the C library of Debian's libc6-dev for "
                        "their architecture: dpkg --add-architecture it, then apt-get install "
                        "libc6-dev:ARCHITECTURE (packaging/platforms names it)")
  endif()
  string(APPEND CMAKE_CXX_FLAGS_INIT " -nostdinc")
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${cxxInclude} ${cxxInclude}/${triplet}
      ${cxxInclude}/backward ${gccInclude} /usr/include/${triplet} /usr/include)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -B/usr/lib/${triplet}/ -L/usr/lib/${triplet}")
endif()

# What is installed, and the packages CPack makes of it: a tarball of the static Linux
# program, a zip of the static Windows program, and a zip of the page, ready to open, with
# the WebAssembly module. The dynamic Linux program is packaged by debian/, as Debian
# packages its own, with dpkg-buildpackage.

# A Windows program is unpacked and started from one folder, with its documents beside it
# under names that Windows opens with a double click; so is the page, with its module.
if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CMAKE_INSTALL_BINDIR .)
  set(CMAKE_INSTALL_DOCDIR .)
endif()
if(WIN32)
  set(textSuffix .txt)
endif()
include(GNUInstallDirs)

# The manual page is shipped compressed, without a name or time stamp in the gzip header,
# so that packages made from the same sources are the same.
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT heap-explorer.1.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/heap-explorer.1 .
                   COMMAND ${GZIP} -9nf heap-explorer.1
                   DEPENDS heap-explorer.1
                   VERBATIM)
set(documents ${PROJECT_BINARY_DIR}/heap-explorer.1.gz)

if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # The module is built stripped, and installed as built: the same bytes as the page's copy.
  install(FILES $<TARGET_FILE:heap-explorer> ${webFiles} DESTINATION .)
else()
  # Installed as a plain program, which CMake does not strip: it is stripped once, below.
  install(PROGRAMS $<TARGET_FILE:heap-explorer> DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (as packages are made) also drops what Debian's own stripping drops
  # from a Linux program. Stripping a Windows program writes the time into its header,
  # which the link left without one, unless SOURCE_DATE_EPOCH names another: here, none.
  if(WIN32)
    set(strip ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP})
  else()
    set(strip ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note)
  endif()
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${strip}
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:heap-explorer>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endif()
if(NOT WIN32 AND NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  install(FILES ${PROJECT_BINARY_DIR}/heap-explorer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The static program is packed for unpacking anywhere, with the licence, the notices of
# the libraries built into it and a README for its users beside it.
# The linker's map of the program records the libraries the link took members from, which
# the notices and the bill of materials name.
set(linkMap ${PROJECT_BINARY_DIR}/heap-explorer.map)
supported_link_options(mapOption -Wl,--Map=${linkMap})
target_link_options(heap-explorer PRIVATE ${mapOption})
if(HEAP_EXPLORER_STATIC)
  find_program(DPKG_QUERY dpkg-query)
  find_program(Python3_EXECUTABLE python3)
  if(NOT mapOption)
    message(WARNING "No NOTICES: the notices of the libraries linked into the program name "
                    "those that the linker's map of it records, and this linker writes none")
  elseif(DPKG_QUERY AND Python3_EXECUTABLE)
    add_custom_command(OUTPUT NOTICES
                       COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/notices.py
                               ${linkMap} ${CMAKE_SYSTEM_NAME} ${PROJECT_VERSION}
                               ${PROJECT_BINARY_DIR}/NOTICES
                       DEPENDS heap-explorer packaging/notices.py
                               packaging/licences.json
                       VERBATIM)
    list(APPEND documents ${PROJECT_BINARY_DIR}/NOTICES)
    install(FILES ${PROJECT_BINARY_DIR}/NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR}
            RENAME NOTICES${textSuffix})
  else()
    message(WARNING "No NOTICES: the notices of the libraries linked into the program are "
                    "read off Debian's package records, with dpkg-query and Python 3")
  endif()
  if(HEAP_EXPLORER_LINK STREQUAL "shared-libc")
    # The newest C library that the program can need is the one it was linked with, whose
    # version its headers give.
    find_file(glibcFeatures features.h PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(STRINGS ${glibcFeatures} glibcVersion REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]")
    string(REGEX REPLACE "[^;]*__GLIBC__[ \t]+([0-9]+)[^;]*;[^;]*__GLIBC_MINOR__[ \t]+([0-9]+).*"
           "\\1.\\2" glibcVersion "${glibcVersion}")
    set(README_NEEDS "It needs the GNU C Library ${glibcVersion} or later, as libc.so.6, which Linux
systems install; GCC's C++ and runtime libraries are built into it.")
    set(README_CONTAINS "GCC's runtime libraries and the GNU C Library's start-up
code, under licences of their own: see NOTICES, which also tells how to
rebuild or relink it from its source tarball,")
  else()
    set(README_NEEDS "It needs nothing else installed: the C and C++ libraries are built into it.")
    set(README_CONTAINS "the GNU C Library and GCC's runtime libraries, under licences of
their own: see NOTICES, which also tells how to rebuild or relink it from its
source tarball,")
  endif()
  configure_file(packaging/README-${CMAKE_SYSTEM_NAME}.txt README @ONLY)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME LICENSE${textSuffix})
  install(FILES ${PROJECT_BINARY_DIR}/README DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME README${textSuffix})
  # CPack installs what is packed, and packaging/archive.cmake packs it, as the release does:
  # an archive under a release file's name is made one way only.
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/pack.cmake)
  set(CPACK_HEAP_EXPLORER_ARCHIVE ${PROJECT_SOURCE_DIR}/packaging/archive.cmake)
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-web)
  endif()
  if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "WASI")
    set(CPACK_HEAP_EXPLORER_EXTENSION .zip)
  else()
    set(CPACK_HEAP_EXPLORER_EXTENSION .tar.gz)
  endif()
elseif(WIN32)
  message(STATUS "No package: a dynamically linked Windows program needs its DLLs beside it")
else()
  message(STATUS "No package: debian/ packages the dynamically linked program, with "
                 "dpkg-buildpackage")
endif()
add_custom_target(documents ALL DEPENDS ${documents})

set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
# Every folder in a package is 0755, whatever the umask of whoever made it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What packaging/release.py reads of this build through CMake's file API, beside the
# program: the version, the names of what is packed of it, its link map, the oldest C
# library it runs with, and the Debian architecture it is for (none for another system).
# release_fact(NAME VALUE...): keeps VALUE in the cache as HEAP_EXPLORER_NAME.
function(release_fact name)
  set(HEAP_EXPLORER_${name} "${ARGN}" CACHE INTERNAL "what packaging/release.py reads")
endfunction()
release_fact(VERSION ${PROJECT_VERSION})
release_fact(LINK_MAP ${linkMap})
# The oldest C library that a program which uses the system's can run with (none for one
# that carries its own).
release_fact(GLIBC ${glibcVersion})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # A cross toolchain names its Debian architecture, and so does dpkg-buildpackage; a
  # native build has this machine's.
  set(architecture ${HEAP_EXPLORER_DEBIAN_ARCHITECTURE})
  if(NOT architecture AND DEFINED ENV{DEB_HOST_ARCH})
    set(architecture $ENV{DEB_HOST_ARCH})
  elseif(NOT architecture)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  endif()
  release_fact(ARCHITECTURE ${architecture})
endif()
set(archive)
set(module)
if(CPACK_GENERATOR STREQUAL "External")
  if(NOT CPACK_PACKAGE_FILE_NAME)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  endif()
  set(archive ${CPACK_PACKAGE_FILE_NAME}${CPACK_HEAP_EXPLORER_EXTENSION})
  if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
    set(module ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}.wasm)
  endif()
endif()
release_fact(ARCHIVE ${archive})
release_fact(MODULE ${module})

if(CPACK_GENERATOR)
  include(CPack)
endif()

# The WebAssembly module, for any WASI runtime, and the page that runs it, laid out in web/
# of the build folder, ready to open.

# A page cannot wait for its user in the middle of a call, so the page's copy of the module
# is rewritten to stop in its reads of standard input and to resume where it stopped
# (binaryen's Asyncify). Nothing else may stop it: every other call returns at once. The
# module itself stays as linked, smaller and faster, for runtimes whose reads wait.
find_program(WASM_OPT wasm-opt)
if(NOT WASM_OPT)
  message(FATAL_ERROR "The WASI build needs wasm-opt, from Debian's binaryen")
endif()
# The linker that clang runs for WebAssembly; the release records both tools.
find_program(WASM_LD wasm-ld REQUIRED)
list(APPEND heapExplorerTools ${WASM_LD} ${WASM_OPT})
# Asyncify's data buffer, where the page's host saves the calls, in memory that the program
# never allocates.
target_sources(heap-explorer PRIVATE ${PROJECT_SOURCE_DIR}/web/asyncify-data.cpp)
target_link_options(heap-explorer PRIVATE
                    -Wl,--export=heapExplorerAsyncifyData,--export=heapExplorerAsyncifyDataSize)
set(pausable ${PROJECT_BINARY_DIR}/heap-explorer-pausable.wasm)
add_custom_command(OUTPUT ${pausable}
                   COMMAND ${WASM_OPT} $<TARGET_FILE:heap-explorer> --asyncify
                           --pass-arg=asyncify-imports@wasi_snapshot_preview1.fd_read
                           $<IF:$<CONFIG:Debug>,-g,-Oz> -o ${pausable}
                   DEPENDS heap-explorer
                   VERBATIM)

# A page opened from disk may load scripts beside it, but may not read any other file:
# the module comes to it as a script holding its bytes in base64. The page runs its scripts
# in the order that page-files lists them, and index.html is made with their elements.
file(STRINGS ${PROJECT_SOURCE_DIR}/web/page-files page REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/page-files)
set(HEAP_EXPLORER_SCRIPTS ${page})
list(FILTER HEAP_EXPLORER_SCRIPTS INCLUDE REGEX "[.]js$")
list(TRANSFORM HEAP_EXPLORER_SCRIPTS REPLACE "(.+)" "<script src=\"\\1\" defer></script>")
list(JOIN HEAP_EXPLORER_SCRIPTS "\n" HEAP_EXPLORER_SCRIPTS)
configure_file(${PROJECT_SOURCE_DIR}/web/index.html web/index.html @ONLY)
set(webFiles ${PROJECT_BINARY_DIR}/web/index.html)
list(REMOVE_ITEM page index.html heap-explorer.wasm.js)
foreach(file IN LISTS page)
  add_custom_command(OUTPUT web/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${file} web/${file}
                     DEPENDS ${PROJECT_SOURCE_DIR}/web/${file}
                     VERBATIM)
  list(APPEND webFiles ${PROJECT_BINARY_DIR}/web/${file})
endforeach()
add_custom_command(OUTPUT web/heap-explorer.wasm.js
                   COMMAND sh -c [[{ printf 'globalThis.heapExplorerModule = "' && base64 -w 0 "$1" && printf '";\n'; } >"$2"]]
                           sh ${pausable} web/heap-explorer.wasm.js
                   DEPENDS ${pausable}
                   VERBATIM)
list(APPEND webFiles ${PROJECT_BINARY_DIR}/web/heap-explorer.wasm.js)
add_custom_target(web ALL DEPENDS ${webFiles})

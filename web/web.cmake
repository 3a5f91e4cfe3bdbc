# The WebAssembly module, made resumable, and the page that runs it, laid out in web/ of
# the build folder, ready to open.

# A page cannot wait for its user in the middle of a call, so the module is rewritten to
# stop in its reads of standard input and to resume where it stopped (binaryen's
# Asyncify). Nothing else may stop it: every other call returns at once.
find_program(WASM_OPT wasm-opt)
if(NOT WASM_OPT)
  message(FATAL_ERROR "The WASI build needs wasm-opt, from Debian's binaryen")
endif()
add_custom_command(TARGET heap-explorer POST_BUILD
                   COMMAND ${WASM_OPT} $<TARGET_FILE:heap-explorer> --asyncify
                           --pass-arg=asyncify-imports@wasi_snapshot_preview1.fd_read
                           $<IF:$<CONFIG:Debug>,-g,-Oz> -o $<TARGET_FILE:heap-explorer>
                   VERBATIM)

# A page opened from disk may load scripts beside it, but may not read any other file:
# the module comes to it as a script holding its bytes in base64.
set(page index.html style.css page.js wasi.js)
set(webFiles)
foreach(file IN LISTS page)
  add_custom_command(OUTPUT web/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${file} web/${file}
                     DEPENDS ${PROJECT_SOURCE_DIR}/web/${file}
                     VERBATIM)
  list(APPEND webFiles ${PROJECT_BINARY_DIR}/web/${file})
endforeach()
add_custom_command(OUTPUT web/heap-explorer.wasm.js
                   COMMAND sh -c [[{ printf 'globalThis.heapExplorerModule = "' && base64 -w 0 "$1" && printf '";\n'; } >"$2"]]
                           sh $<TARGET_FILE:heap-explorer> web/heap-explorer.wasm.js
                   DEPENDS heap-explorer
                   VERBATIM)
list(APPEND webFiles ${PROJECT_BINARY_DIR}/web/heap-explorer.wasm.js)
add_custom_target(web ALL DEPENDS ${webFiles})

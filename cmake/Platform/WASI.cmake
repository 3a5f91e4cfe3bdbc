# WASI, which CMake 3.25 does not know: a WASI program is a WebAssembly module.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)

// Asyncify's data buffer: where the WebAssembly module's host saves the program's calls
// while the program waits for input in a page. It is memory of the module's own, which its
// allocator never hands out. The build exports both names, as the addresses of what they
// name, for the host to find the buffer by: data, unlike a function, is exported without
// running anything.

#include <cstddef>

// 8 KiB: the deepest wait, a read in the middle of parsing a number, saves about 300 bytes.
constexpr std::size_t dataSize = 8192;

extern "C" {
alignas(std::max_align_t) unsigned char heapExplorerAsyncifyData[dataSize];
// How many bytes the buffer holds.
extern const std::size_t heapExplorerAsyncifyDataSize = sizeof heapExplorerAsyncifyData;
}

// The room where the WebAssembly module's host saves the program's calls while the program
// waits for input in a page. It is memory of the module's own, which its allocator never
// hands out. The build exports both names, as the addresses of what they name, for the host
// to find the room by: data, unlike a function, is exported without running anything.

#include <cstddef>

// Many times what the deepest wait, a read in the middle of parsing a number, saves.
constexpr std::size_t roomSize = 8192;

extern "C" {
alignas(std::max_align_t) unsigned char heapExplorerRoom[roomSize];
// How many bytes the room holds.
extern const std::size_t heapExplorerRoomSize = sizeof heapExplorerRoom;
}

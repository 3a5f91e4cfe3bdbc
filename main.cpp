// heap-explorer: shows one fixed max-heap and answers questions about the
// positions in it, one parent and one child position at a time.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

// Says on standard error that the named stream failed, and exits with status 1. Running
// out of memory for the message ends the program here too, without unwinding.
[[noreturn]] void fail(std::string_view what, int error) noexcept
{
    // A failing stream does not always leave a reason behind.
    const std::string line = "heap-explorer: " + std::string(what) +
                             " error: " + std::strerror(error != 0 ? error : EIO) + "\n";
    // One write, so that the message is a line of its own.
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Exit without flushing again what standard output already refused.
    std::_Exit(EXIT_FAILURE);
}

// Every stream operation is checked right after it, and errno is cleared by each check
// and before the first operation, so that the reason given for a failure is never one
// that something earlier left behind.

// Stops the program when standard output can no longer be written.
void checkOutput()
{
    if (!std::cout) {
        fail("write", errno);
    }
    errno = 0;
}

// Stops the program when standard input can no longer be read.
void checkInput()
{
    // Some standard libraries read std::cin through stdin and take a failed read for the
    // end of input: only stdin's error indicator tells the two apart.
    if (std::cin.bad() || (std::cin.eof() && std::ferror(stdin) != 0)) {
        fail("read", errno);
    }
    errno = 0;
}

// Every line ends with the newline in its last text, then std::flush: the bytes and the
// flush of std::endl, with one stream call fewer.

// Writes the heap display.
void printHeap([[maybe_unused]] const std::int64_t *arr, [[maybe_unused]] std::int32_t N)
{
    std::cout << "oops\n" << std::flush;
}

// Writes the report on the parent of the element at childPosition.
void printParentOfChild(const std::int64_t *arr, std::int32_t childPosition)
{
    std::cout << "The parent of of " << arr[childPosition] << " is oops\n" << std::flush;
}

// Writes the report on the left child of the element at parentPosition.
void printLeftChildOfParent(const std::int64_t *arr, [[maybe_unused]] std::int32_t N,
                            std::int32_t parentPosition)
{
    std::cout << "The LEFT child of " << arr[parentPosition] << " is oops\n" << std::flush;
}

// Writes the report on the right child of the element at parentPosition.
void printRightChildOfParent(const std::int64_t *arr, [[maybe_unused]] std::int32_t N,
                             std::int32_t parentPosition)
{
    std::cout << "The RIGHT child of " << arr[parentPosition] << " is oops\n" << std::flush;
}

// Skips white space before an entry; false when the input ends first.
bool skipWhiteSpace()
{
    // The sentry that every formatted read starts with skips the blanks, with the stream's
    // own ctype facet; std::ws would copy the locale and look the facet up on every call,
    // a tenth of the cost of a whole answer.
    const std::istream::sentry entry(std::cin);
    checkInput();
    return static_cast<bool>(entry);
}

// Prompts until a position from 0 through N - 1 is entered; false at end of input.
bool readPosition(std::string_view prompt, std::int32_t N, std::int32_t &position)
{
    for (;;) {
        std::cout << prompt << std::flush;
        checkOutput();
        // Only a real end of input ends the program; a lone sign before it is an entry.
        if (!skipWhiteSpace()) {
            return false;
        }
        std::cin >> position;
        checkInput();
        if (!std::cin.fail() && position >= 0 && position < N) {
            return true;
        }
        std::cin.clear();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        checkInput();
        std::cout << "Please enter a whole number from 0 through 24.\n" << std::flush;
        checkOutput();
    }
}

int main()
{
    // Stream buffers of the program's own, instead of a call into C stdio for every piece
    // written or read: the same writes, at less cost.
    std::ios::sync_with_stdio(false);
    // Every prompt flushes standard output itself, so reading need not flush it again.
    std::cin.tie(nullptr);
    errno = 0;

    const std::int32_t N = 25;
    const std::int64_t maxHeap[N] = {93, 92, 79, 86, 87, 75, 41, 73, 67, 58, 70, 75, 3,
                                     6,  5,  4,  6,  49, 62, 55, 5,  31, 62, 28, 61};
    // The prompts, and the message for a rejected entry, spell out N - 1 as 24.
    const std::string_view parentPrompt =
        "\nEnter any PARENT's array position from 0 through 24 to find its children: ";
    const std::string_view childPrompt =
        "\nEnter any CHILD's array position from 0 through 24 to find its parent: ";

    std::cout << "Here's your max heap: \n" << std::flush;
    checkOutput();
    printHeap(maxHeap, N);
    checkOutput();

    std::int32_t parentPosition = 0;
    std::int32_t childPosition = 0;
    for (;;) {
        if (!readPosition(parentPrompt, N, parentPosition)) {
            break;
        }
        printLeftChildOfParent(maxHeap, N, parentPosition);
        checkOutput();
        printRightChildOfParent(maxHeap, N, parentPosition);
        checkOutput();
        if (!readPosition(childPrompt, N, childPosition)) {
            break;
        }
        printParentOfChild(maxHeap, childPosition);
        checkOutput();
    }

    // End the terminal line, so that the shell's prompt starts on a line of its own.
    std::cout << '\n' << std::flush;
    checkOutput();
    return EXIT_SUCCESS;
}

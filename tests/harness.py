"""What the tests share: the program's path, its fixed texts, and ways to run it."""

import os
import select
import subprocess
import time
import unittest

PROGRAM = os.environ["HEAP_EXPLORER"]

# No single run of the program should come near this; a hung one fails at it.
TIMEOUT = 20

BANNER = b"Here's your max heap: \noops\n"
PARENT_PROMPT = (
    b"\nEnter any PARENT's array position from 0 through 24 to find its children: "
)
CHILD_PROMPT = b"\nEnter any CHILD's array position from 0 through 24 to find its parent: "
REJECTED = b"Please enter a whole number from 0 through 24.\n"
# What the program writes when its input ends at a prompt.
END = b"\n"


def children(value):
    """The two report lines for a parent position holding value."""
    return b"The LEFT child of %d is oops\nThe RIGHT child of %d is oops\n" % (value, value)


def parent(value):
    """The report line for a child position holding value."""
    return b"The parent of of %d is oops\n" % value


def exchange(parent_element, child_element):
    """One pass of the loop, for the elements at the parent and the child position entered."""
    return PARENT_PROMPT + children(parent_element) + CHILD_PROMPT + parent(child_element)


def run(data, args=(), **kwargs):
    """Runs the program to its end on the given input bytes."""
    return subprocess.run(
        [PROGRAM, *args],
        input=data,
        capture_output=True,
        timeout=TIMEOUT,
        check=False,
        **kwargs,
    )


class TranscriptTest(unittest.TestCase):
    """Runs the program on given input and compares its whole output."""

    def assert_transcript(self, stdin, expected, args=()):
        """Checks that stdin yields the banner, then expected, and a clean exit."""
        result = run(stdin, args)
        self.assertEqual(result.stdout, BANNER + expected)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


def read_chunk(fd, deadline, received):
    """Waits for the next output from fd; b"" once its far end has closed."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        raise AssertionError(f"timed out waiting for output; got {received!r}")
    try:
        return os.read(fd, 65536)
    except OSError:  # a pseudo-terminal reports its far end closing as EIO
        return b""


def read_until(fd, wanted):
    """Reads from fd until what it received ends with wanted; returns all of it.

    Fails when wanted has not arrived within the timeout or the stream ends first.
    """
    received = b""
    deadline = time.monotonic() + TIMEOUT
    while not received.endswith(wanted):
        chunk = read_chunk(fd, deadline, received)
        if not chunk:
            raise AssertionError(f"output ended before {wanted!r}; got {received!r}")
        received += chunk
    return received


def read_to_end(fd):
    """Reads from fd until its far end closes; returns what arrived."""
    received = b""
    deadline = time.monotonic() + TIMEOUT
    while chunk := read_chunk(fd, deadline, received):
        received += chunk
    return received

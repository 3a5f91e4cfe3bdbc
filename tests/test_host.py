"""The page's host, web/wasi.js, under Node: the module that can wait for input gives the same
bytes and status however its input is cut into pieces and whichever reads wait, and the
data buffer where the host saves the program's calls is the host's alone."""

import json
import os
import random
import unittest

import harness
from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, REJECTED, TIMEOUT, children,
                     parent, run_command)
from test_rejected import ENTRIES
from test_transcripts import HEAP

# The module built to wait in its reads, as the page runs it.
PAUSABLE = harness.setting("HEAP_EXPLORER_PAUSABLE")
PIECES = os.path.join(os.path.dirname(__file__), "pieces.js")
# Ways a position can be written on a line of its own.
POSITIONS = [b"%d\n", b" +%d\n", b"\t0%d\r\n", b"%d \n"]
# Entries of the rejected suite short enough to be read a byte at a time many times over.
REFUSED = [entry for _, entry in ENTRIES if len(entry) < 100]


def session(rng, lines):
    """Input of the given number of random lines, and what the program writes for it."""
    stdin, expected, at_parent = b"", BANNER + PARENT_PROMPT, True
    for _ in range(lines):
        if rng.random() < 0.25:
            stdin += rng.choice(REFUSED) + b"\n"
            expected += REJECTED + (PARENT_PROMPT if at_parent else CHILD_PROMPT)
            continue
        position = rng.randrange(25)
        stdin += rng.choice(POSITIONS) % position
        if at_parent:
            expected += children(HEAP[position]) + CHILD_PROMPT
        else:
            expected += parent(HEAP[position]) + PARENT_PROMPT
        at_parent = not at_parent
    # Input may end in the middle of its last line, as Ctrl-D does there.
    if rng.random() < 0.5 and stdin.endswith(b"\n"):
        stdin = stdin[:-1]
    return stdin, expected + END


def in_pieces(stdin, seed, largest, waits, *options):
    """Runs the module on stdin through the host, cut and waited on as pieces.js is told."""
    return run_command(["node", PIECES, PAUSABLE, str(seed), str(largest), str(waits),
                        *options], stdin, timeout=TIMEOUT * 3)


class AnyPieces(unittest.TestCase):
    # The longest a piece may be, and how many reads in a hundred wait; a piece as long as
    # the input delivers it whole.
    SPLITS = [(1, 100), (1, 0), (2, 50), (7, 30), (64, 100), (4096, 50), (1 << 30, 0),
              (1 << 30, 100)]

    def test_random_sessions(self):
        rng = random.Random(24)
        for largest, waits in self.SPLITS:
            for seed in range(6):
                stdin, expected = session(rng, rng.randrange(1, 40))
                with self.subTest(largest=largest, waits=waits, seed=seed, stdin=stdin[:60]):
                    result = in_pieces(stdin, seed, largest, waits)
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.returncode, 0)

    def test_a_long_entry_a_byte_at_a_time(self):
        stdin = b"9" * 200_000 + b"\n3\n"
        result = in_pieces(stdin, 1, 1, 50)
        self.assertEqual(result.stdout, BANNER + PARENT_PROMPT + REJECTED + PARENT_PROMPT
                         + children(86) + CHILD_PROMPT + END)
        self.assertEqual(result.returncode, 0)


class SavedCalls(unittest.TestCase):
    def test_the_program_never_writes_where_its_calls_are_saved(self):
        # A long entry makes the program take memory well past what it starts with, and
        # the reads in between wait.
        stdin = b"7" * 200_000 + b" 4 12\n" + b"1 2\n" * 50
        result = in_pieces(stdin, 3, 1000, 100, "--watch-data")
        watched = json.loads(result.stderr.decode())
        self.assertGreater(watched["waits"], 100)
        self.assertEqual(watched["changed"], 0)
        self.assertEqual(result.returncode, 0)

    def test_a_data_buffer_too_small_says_so(self):
        result = in_pieces(b"3\n", 1, 1, 100, "--data-size=16")
        self.assertEqual(result.stderr,
                         b"the program's calls do not fit in the 16 bytes kept for them while "
                         b"it waits for input\n")
        self.assertEqual(result.returncode, 70)


if __name__ == "__main__":
    harness.main()

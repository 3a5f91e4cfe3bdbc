"""Entries that name no position: the message, the same prompt again, then a working answer."""

import harness
from harness import (CHILD_PROMPT, END, PARENT_PROMPT, REJECTED, TranscriptTest, children,
                     parent)

# Each of these, alone on a line, is refused as a whole.
ENTRIES = [
    ("a word", b"three"),
    ("one past the last position", b"25"),
    ("a negative position", b"-1"),
    ("the largest 32-bit integer", b"2147483647"),
    ("one past the largest 32-bit integer", b"2147483648"),
    ("one below the smallest 32-bit integer", b"-2147483649"),
    ("a number too big for 64 bits", b"123456789012345678901234567890"),
    ("a sign alone", b"-"),
    ("a sign apart from its digits", b"+ 3"),
    ("a point before the digits", b".5"),
    ("a bad position followed by a good one", b"25 3"),
    ("garbage bytes", b"\xff\xfe\x00\x01\x1b[2J\x7f\x80"),
    ("a very long word", b"x" * 1_000_000),
    ("a very long number", b"9" * 1_000_000),
]


class RejectedEntries(TranscriptTest):
    def test_at_the_parent_prompt(self):
        for name, entry in ENTRIES:
            with self.subTest(name):
                self.assert_transcript(
                    entry + b"\n3\n",
                    PARENT_PROMPT + REJECTED + PARENT_PROMPT + children(86) + CHILD_PROMPT + END,
                )

    def test_at_the_child_prompt(self):
        # A refused child position asks for the child again, not for a new parent;
        # what follows a valid parent position on its line is the next entry.
        cases = [(name, b"1\n" + entry + b"\n", 92) for name, entry in ENTRIES] + [
            ("letters after a parent position", b"1abc\n", 92),
            ("a decimal point after a parent position", b"3.5\n", 86),
        ]
        for name, stdin, value in cases:
            with self.subTest(name):
                self.assert_transcript(
                    stdin + b"2\n",
                    PARENT_PROMPT + children(value) + CHILD_PROMPT + REJECTED + CHILD_PROMPT
                    + parent(79) + PARENT_PROMPT + END,
                )

    def test_end_of_input_after_a_rejected_entry(self):
        # A lone sign is an entry, even with nothing after it.
        for name, stdin in [("without a newline", b"abc"), ("with a newline", b"abc\n"),
                            ("a sign alone at the end", b"-")]:
            with self.subTest(name):
                self.assert_transcript(stdin, PARENT_PROMPT + REJECTED + PARENT_PROMPT + END)


if __name__ == "__main__":
    harness.main()

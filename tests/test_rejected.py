"""Entries that name no position: the message, the same prompt again, then a working answer."""

import unittest

from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, REJECTED, children, parent,
                     run)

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


class RejectedEntries(unittest.TestCase):
    def test_at_the_parent_prompt(self):
        for name, entry in ENTRIES:
            with self.subTest(name):
                result = run(entry + b"\n3\n")
                self.assertEqual(
                    result.stdout,
                    BANNER + PARENT_PROMPT + REJECTED + PARENT_PROMPT + children(86)
                    + CHILD_PROMPT + END,
                )
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)

    def test_at_the_child_prompt(self):
        # A refused child position asks for the child again, not for a new parent.
        for name, entry in ENTRIES:
            with self.subTest(name):
                result = run(b"1\n" + entry + b"\n2\n")
                self.assertEqual(
                    result.stdout,
                    BANNER + PARENT_PROMPT + children(92) + CHILD_PROMPT + REJECTED
                    + CHILD_PROMPT + parent(79) + PARENT_PROMPT + END,
                )
                self.assertEqual(result.returncode, 0)

    def test_trailing_characters_are_left_for_the_next_prompt(self):
        cases = [
            ("letters", b"3abc\n2\n"),
            ("a decimal point", b"3.5\n2\n"),
        ]
        for name, stdin in cases:
            with self.subTest(name):
                result = run(stdin)
                self.assertEqual(
                    result.stdout,
                    BANNER + PARENT_PROMPT + children(86) + CHILD_PROMPT + REJECTED
                    + CHILD_PROMPT + parent(79) + PARENT_PROMPT + END,
                )
                self.assertEqual(result.returncode, 0)

    def test_end_of_input_after_a_rejected_entry(self):
        for name, stdin in [("without a newline", b"abc"), ("with a newline", b"abc\n")]:
            with self.subTest(name):
                result = run(stdin)
                self.assertEqual(
                    result.stdout, BANNER + PARENT_PROMPT + REJECTED + PARENT_PROMPT + END
                )
                self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()

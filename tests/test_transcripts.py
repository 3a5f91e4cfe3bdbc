"""Whole standard output for a given standard input, compared byte for byte."""

import unittest

from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, TranscriptTest, children,
                     parent, run)

# The heap, by position, as the program must hold it.
HEAP = [93, 92, 79, 86, 87, 75, 41, 73, 67, 58, 70, 75, 3,
        6, 5, 4, 6, 49, 62, 55, 5, 31, 62, 28, 61]


class StartUp(unittest.TestCase):
    def test_text_before_the_first_read(self):
        # Spelled out in full once, so that the shared texts are pinned too.
        result = run(b"")
        self.assertEqual(
            result.stdout,
            b"Here's your max heap: \n"
            b"oops\n"
            b"\n"
            b"Enter any PARENT's array position from 0 through 24 to find its children: "
            b"\n",
        )
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_arguments_are_ignored(self):
        result = run(b"1\n", args=["--help", "-v", "25"])
        self.assertEqual(
            result.stdout, BANNER + PARENT_PROMPT + children(92) + CHILD_PROMPT + END
        )
        self.assertEqual(result.returncode, 0)


class Answers(TranscriptTest):
    CASES = [
        # name, standard input, standard output after the banner
        ("a parent", b"1\n",
         PARENT_PROMPT + children(92) + CHILD_PROMPT + END),
        ("a child", b"1\n2\n",
         PARENT_PROMPT + children(92) + CHILD_PROMPT + parent(79) + PARENT_PROMPT + END),
        ("the root", b"0\n0\n",
         PARENT_PROMPT + children(93) + CHILD_PROMPT + parent(93) + PARENT_PROMPT + END),
        ("the last leaf", b"24\n24\n",
         PARENT_PROMPT + children(61) + CHILD_PROMPT + parent(61) + PARENT_PROMPT + END),
        ("a repeated value", b"11\n5\n",
         PARENT_PROMPT + children(75) + CHILD_PROMPT + parent(75) + PARENT_PROMPT + END),
        ("a single digit", b"12\n12\n",
         PARENT_PROMPT + children(3) + CHILD_PROMPT + parent(3) + PARENT_PROMPT + END),
        ("two numbers on one line", b"3 4\n",
         PARENT_PROMPT + children(86) + CHILD_PROMPT + parent(87) + PARENT_PROMPT + END),
        ("a plus sign and blanks", b"+3\n \t  3\n",
         PARENT_PROMPT + children(86) + CHILD_PROMPT + parent(86) + PARENT_PROMPT + END),
        ("minus zero", b"-0\n-0\n",
         PARENT_PROMPT + children(93) + CHILD_PROMPT + parent(93) + PARENT_PROMPT + END),
        ("leading zeros", b"007\n0024\n",
         PARENT_PROMPT + children(73) + CHILD_PROMPT + parent(61) + PARENT_PROMPT + END),
        ("blank lines before an answer", b"\n\n\n6\n",
         PARENT_PROMPT + children(41) + CHILD_PROMPT + END),
        ("carriage returns", b"6\r\n7\r\n",
         PARENT_PROMPT + children(41) + CHILD_PROMPT + parent(73) + PARENT_PROMPT + END),
        ("no newline at the end of input", b"1\n2",
         PARENT_PROMPT + children(92) + CHILD_PROMPT + parent(79) + PARENT_PROMPT + END),
        ("end of input at the child prompt", b"9\n",
         PARENT_PROMPT + children(58) + CHILD_PROMPT + END),
        ("end of input after blanks", b"9\n  \n\t",
         PARENT_PROMPT + children(58) + CHILD_PROMPT + END),
    ]

    def test_transcripts(self):
        for name, stdin, expected in self.CASES:
            with self.subTest(name):
                self.assert_transcript(stdin, expected)

    def test_every_position(self):
        # Each position asked once as a parent and once, in reverse, as a child.
        stdin = b"".join(b"%d\n%d\n" % (p, 24 - p) for p in range(25))
        expected = b"".join(
            PARENT_PROMPT + children(HEAP[p]) + CHILD_PROMPT + parent(HEAP[24 - p])
            for p in range(25)
        ) + PARENT_PROMPT + END
        self.assert_transcript(stdin, expected)


if __name__ == "__main__":
    unittest.main()

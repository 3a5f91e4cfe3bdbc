"""Whole standard output for a given standard input, compared byte for byte."""

import os
import re

import harness
from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, TranscriptTest, assert_output,
                     children, exchange, run, text)

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)

# The heap, by position, as the program must hold it.
HEAP = [93, 92, 79, 86, 87, 75, 41, 73, 67, 58, 70, 75, 3,
        6, 5, 4, 6, 49, 62, 55, 5, 31, 62, 28, 61]


class StartUp(TranscriptTest):
    def test_text_before_the_first_read(self):
        # Spelled out in full once, so that the shared texts are pinned too.
        result = run(b"")
        assert_output(
            result.stdout,
            text(b"Here's your max heap: \n"
                 b"oops\n"
                 b"\n"
                 b"Enter any PARENT's array position from 0 through 24 to find its children: "
                 b"\n"),
        )
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_arguments_are_ignored(self):
        self.assert_transcript(b"1\n", PARENT_PROMPT + children(92) + CHILD_PROMPT + END,
                               args=["--help", "-v", "25"])


class Answers(TranscriptTest):
    # name, standard input, element at the parent position, element at the child position
    PAIRS = [
        ("a child", b"1\n2\n", 92, 79),
        ("the root", b"0\n0\n", 93, 93),
        ("the last leaf", b"24\n24\n", 61, 61),
        ("a repeated value", b"11\n5\n", 75, 75),
        ("a single digit", b"12\n12\n", 3, 3),
        ("two numbers on one line", b"3 4\n", 86, 87),
        ("a plus sign and blanks", b"+3\n \t  3\n", 86, 86),
        ("minus zero", b"-0\n-0\n", 93, 93),
        ("leading zeros", b"007\n0024\n", 73, 61),
        ("carriage returns", b"6\r\n7\r\n", 41, 73),
        ("no newline at the end of input", b"1\n2", 92, 79),
    ]
    # name, standard input that ends at the child prompt, element at the parent position
    HALVES = [
        ("a parent", b"1\n", 92),
        ("blank lines before an answer", b"\n\n\n6\n", 41),
        ("end of input at the child prompt", b"9\n", 58),
        ("end of input after blanks", b"9\n  \n\t", 58),
    ]

    def test_pairs(self):
        for name, stdin, parent_element, child_element in self.PAIRS:
            with self.subTest(name):
                self.assert_transcript(
                    stdin, exchange(parent_element, child_element) + PARENT_PROMPT + END
                )

    def test_end_at_the_child_prompt(self):
        for name, stdin, value in self.HALVES:
            with self.subTest(name):
                self.assert_transcript(stdin, PARENT_PROMPT + children(value) + CHILD_PROMPT + END)

    def test_every_position(self):
        # Each position asked once as a parent and once, in reverse, as a child.
        stdin = b"".join(b"%d\n%d\n" % (p, 24 - p) for p in range(25))
        expected = b"".join(exchange(HEAP[p], HEAP[24 - p]) for p in range(25))
        self.assert_transcript(stdin, expected + PARENT_PROMPT + END)


class Manual(TranscriptTest):
    def test_the_manual_page_s_piped_session_is_the_program_s(self):
        # Byte for byte, as the page's source gives it: a line's trailing space is kept
        # there by a \& after it, which a terminal does not show.
        with open(os.path.join(SOURCES, "heap-explorer.1"), encoding="utf-8") as manual:
            examples = re.findall(r"^\.EX\n(.*?)^\.EE$", manual.read(), re.MULTILINE | re.DOTALL)
        command = r"$ printf \(aq3\en12\en\(aq | heap\-explorer" + "\n"
        session = next(example for example in examples if example.startswith(command))
        # The program's output, then the shell's next prompt.
        shown = session.removeprefix(command).removesuffix("$\n")
        shown = shown.replace("\\&", "").replace("\\-", "-")
        self.assert_transcript(b"3\n12\n", text(shown.encode()).removeprefix(BANNER))


def readme_session():
    """The README's session, as a terminal shows it, without the command that starts it and
    without the blanks at the ends of its lines, which a terminal does not show."""
    with open(os.path.join(SOURCES, "README.md"), encoding="utf-8") as readme:
        block = re.search(r"^## A session\n\n((?:    .*\n|\n)*)", readme.read(), re.MULTILINE)
    screen = [line.removeprefix("    ").rstrip() for line in block.group(1).strip("\n").split("\n")]
    command = "$ build/heap-explorer"
    if screen[0] != command:
        raise AssertionError(f"the README's session starts with {screen[0]!r}, not {command!r}")
    return screen[1:]


class Readme(TranscriptTest):
    def test_the_readme_s_session_is_the_program_s(self):
        # What is typed is what follows a prompt on its line where the program waits, which
        # is where its output ends when the input ends with the lines typed so far; a line
        # where nothing follows is Ctrl-D, and the shell's prompt comes next.
        screen = readme_session()
        typed, shown = b"", ""
        while True:
            result = run(typed)
            self.assertEqual((result.stderr, result.returncode), (b"", 0))
            written = result.stdout.replace(b"\r\n", b"\n").decode()
            shown += written.removesuffix("\n")[len(shown) - len(typed):]
            at = shown.count("\n")
            line = screen[at] if at < len(screen) else ""
            prompt = shown.rsplit("\n", 1)[-1]
            entry = line[len(prompt):] if line.startswith(prompt.rstrip()) else ""
            if entry == "":
                break
            typed += entry.encode() + b"\n"
            shown += entry + "\n"
        seen = [line.rstrip() for line in (shown + "\n$").split("\n")]
        self.assertEqual(seen, screen)


if __name__ == "__main__":
    harness.main()

"""The page's arithmetic of text, web/text.js, under Node, from one table: where lines end
and a block of the transcript ends, how much of a sent line the transcript echoes, and which
letter a key pressed with Ctrl stands for in each keyboard layout. The page suite checks the
page itself with these."""

import json
import os
import unittest

import harness
from harness import needs, output

TEXT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "web", "text.js")


def cases(most):
    """Each case, for an echo of at most most characters: the function, its arguments, and
    what it gives."""
    long = "x" * (most + 5)
    cut = "x" * most + "\u2026 (5 more characters, sent but not shown)"
    return [
        ("countLines", ["a\nb\nc", 0, 5], 2),
        ("countLines", ["a\nb\n", 2, 4], 1),
        ("countLines", ["a\nb\n", 0, 1], 0),
        ("countLines", ["", 0, 0], 0),
        ("lineStart", ["a\nb\nc", 0, 1], 2),
        ("lineStart", ["a\nb\nc", 2, 1], 4),
        ("lineStart", ["a\nb\nc", 0, 5], 5),
        ("lineStart", ["a\nb\nc", 0, 0], 0),
        # A block ends after the line ends it can take, or at the first line end once it has
        # come to its most of characters, and never inside a line.
        ("blockEnd", ["a\nb\nc\n", 0, 2, 100], 4),
        ("blockEnd", ["aaaa\nbbbb\ncccc\n", 0, 100, 6], 10),
        ("blockEnd", ["aaaa\nbbbb\n", 0, 100, 0], 5),
        ("blockEnd", ["aaaa", 0, 100, 0], 4),
        ("tooLong", ["x" * most], False),
        ("tooLong", ["x" * (most + 1)], True),
        ("tooLong", [("x" * most + "\n") * 3], False),
        ("tooLong", ["a\n" + "x" * (most + 1)], True),
        ("tooLong", ["x" * (most - 1) + "\n" + "x" * (most + 1) + "\n"], True),
        ("echo", ["3\n4\n"], "3\n4\n"),
        ("echo", [long], cut),
        ("echo", ["1\n" + long + "\n2"], "1\n" + cut + "\n2"),
        ("echo", ["x" * (most + 1_234_567)],
         "x" * most + "\u2026 (1,234,567 more characters, sent but not shown)"),
        # Counts, as English groups their digits.
        ("grouped", [0], "0"),
        ("grouped", [999], "999"),
        ("grouped", [1000], "1,000"),
        ("grouped", [514_288], "514,288"),
        ("grouped", [1_234_567], "1,234,567"),
        # Ctrl with a key, by the letter it types, or by its place where it types none: US
        # English, Dvorak, Colemak, AZERTY and Russian; shifted, and keys of no letter.
        ("controlLetter", ["c", "KeyC"], "c"),
        ("controlLetter", ["d", "KeyD"], "d"),
        ("controlLetter", ["c", "KeyI"], "c"),
        ("controlLetter", ["j", "KeyC"], "j"),
        ("controlLetter", ["e", "KeyD"], "e"),
        ("controlLetter", ["d", "KeyG"], "d"),
        ("controlLetter", ["s", "KeyD"], "s"),
        ("controlLetter", ["a", "KeyQ"], "a"),
        ("controlLetter", ["\u0441", "KeyC"], "c"),
        ("controlLetter", ["\u0432", "KeyD"], "d"),
        ("controlLetter", ["C", "KeyC"], "c"),
        ("controlLetter", ["1", "Digit1"], ""),
        ("controlLetter", ["\u00e9", "Digit2"], ""),
        ("controlLetter", ["Enter", "Enter"], ""),
    ]


class Text(unittest.TestCase):
    @needs("node", "nodejs")
    def test_every_case_of_the_table(self):
        table = cases(harness.page_figures()["ECHO_MOST"])
        # The cases go in on standard input: a long line is too long for an argument.
        given = output("node", "-e", """
            const text = require(process.argv[1]);
            const cases = JSON.parse(require("fs").readFileSync(0, "utf8"));
            console.log(JSON.stringify(cases.map(([name, args]) => text[name](...args))));
            """, os.path.abspath(TEXT),
                       input=json.dumps([[name, args] for name, args, _ in table]))
        for (name, args, wanted), got in zip(table, json.loads(given)):
            shown = tuple(arg[:20] if isinstance(arg, str) else arg for arg in args)
            with self.subTest(f"{name}{shown}"):
                self.assertEqual(got, wanted)


if __name__ == "__main__":
    harness.main()

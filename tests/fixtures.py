"""What the page suite and bench/web.py both give the page: the long pastes, each with the
last answer it gets, and the probes that they run in it (tests/probes.js)."""

import os

import harness
from harness import REJECTED, parent

# How much of one entry's line the transcript shows, as the page has it.
ECHO_MOST = harness.page_figures()["ECHO_MOST"]
# A line longer than WebKit's entry field holds (524,288 characters): 262,144 pairs.
LONG_LINE = "3 " * 262_144
# Long pastes, each with the last answer it gets: many short lines, many lines just under
# what the echo shows, one long line, and long lines of one word.
LONG_PASTES = {
    "many lines": ("0\n24\n" * 50_000, parent(61)),
    "many lines just under the echo's limit": (
        ("0" * (ECHO_MOST - 2) + "3\n" + "0" * (ECHO_MOST - 2) + "4\n") * 50, parent(87)),
    "one long line": (LONG_LINE + "\n", parent(86)),
    "a line of 2 MiB of words, unfinished": ("three " * ((2 << 20) // 6), REJECTED),
    "a line of 1 MiB of digits": ("9" * (1 << 20) + "\n", REJECTED),
}
# What the suite and the benchmark run in the page, once it is opened.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "probes.js"),
          encoding="utf-8") as _source:
    PROBES = _source.read()


def screen(data):
    """The transcript's text for bytes the program writes."""
    return data.decode("utf-8")

"""The suites themselves, as a builder runs them: interrupted, under faketime, or run by hand
without what ctest hands them, each case on a small suite of its own on the harness; and
what a transcript that differs shows a contributor."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

import harness
from harness import (BANNER, END, PARENT_PROMPT, TIMEOUT, assert_output, exchange, needs,
                     run_command, start, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))

# A suite of two tests. The first starts a program that would outlive it, notes its process
# id in MARK.pid and that it is under way in MARK, and then waits; its cleanup notes in MARK
# that it ran. The program is a shell that ends at once on SIGTERM, beside a process of its
# group that takes a while to clean up, and notes in MARK that it did, while it waits for a
# third that ends on SIGTERM too. It is under way once that third has made MARK.ready: made
# any earlier, the signal could reach the third between its fork and its exec, where the
# shell's handler takes it, and the third would outlive the suite.
INTERRUPTED = """
    PROGRAM = ("(trap 'sleep 0.3; echo program cleaned up >>$MARK; exit' TERM; "
               "sh -c ': >$MARK.ready; exec sleep infinity' & wait) & wait")

    class Cases(unittest.TestCase):
        def test_1_waits(self):
            self.addCleanup(note, "cleaned up")
            started = harness.start(self, ["sh", "-c", PROGRAM])
            harness.wait_until(lambda: os.path.exists(os.environ["MARK"] + ".ready"),
                               "the program to be under way")
            with open(os.environ["MARK"] + ".pid", "w", encoding="utf-8") as pid:
                pid.write(str(started.pid))
            note("under way")
            while True:
                signal.pause()

        def test_2_after(self):
            note("second test")
"""
# A suite whose test polls for a condition, and waits for a program with a timeout, as
# every suite does.
TIMED = """
    class Cases(unittest.TestCase):
        def test_sleeps_and_waits(self):
            looks = []
            harness.wait_until(lambda: looks.append(1) or len(looks) > 2, "a third look")
            self.assertEqual(harness.run_command(["true"]).returncode, 0)
"""


def suite(test, body):
    """The path of a suite of body's tests, on the harness, in a folder that test removes."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    path = os.path.join(folder.name, "test_fixture.py")
    with open(path, "w", encoding="utf-8") as written:
        written.write(f"""import os, signal, sys, unittest
sys.path.insert(0, {HERE!r})
import harness


def note(what):
    with open(os.environ["MARK"], "a", encoding="utf-8") as mark:
        mark.write(what + "\\n")

{textwrap.dedent(body)}

if __name__ == "__main__":
    harness.main()
""")
    return path


def notes(path):
    """What the suite noted in path, a line each."""
    with open(path, encoding="utf-8") as mark:
        return mark.read().splitlines()


class Interrupts(unittest.TestCase):
    """SIGTERM and SIGINT end a suite by that signal, once the test under way has ended what
    it started and run its cleanups; no other test starts."""

    def test_an_interrupted_suite_cleans_up_and_ends_by_the_signal(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(number).name), \
                    tempfile.TemporaryDirectory() as folder:
                mark = os.path.join(folder, "mark")
                proc = start(self, [sys.executable, suite(self, INTERRUPTED)],
                             env=dict(os.environ, MARK=mark), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                wait_until(lambda: os.path.exists(mark), "the test to be under way")
                proc.send_signal(number)
                _, stderr = proc.communicate(timeout=2 * TIMEOUT)
                self.assertEqual(proc.returncode, -number, stderr.decode())
                self.assertEqual(notes(mark), ["under way", "program cleaned up", "cleaned up"])
                self.assertIn(b"the test under way ended with its cleanups", stderr)
                with open(mark + ".pid", encoding="utf-8") as pid:
                    started = int(pid.read())
                with self.assertRaises(ProcessLookupError,
                                       msg="the program the test started is left"):
                    os.killpg(started, 0)


class Environments(unittest.TestCase):
    """What a builder's environment may hold, or lack."""

    @needs("faketime")
    def test_under_faketime(self):
        # As reprotest runs a build, its tests included. With the monotonic clock left
        # alone, libfaketime makes every sleep fail with EINVAL.
        result = run_command(["faketime", "+435days+8hours+22minutes", sys.executable,
                              suite(self, TIMED)],
                             env=dict(os.environ, FAKETIME_DONT_FAKE_MONOTONIC="1"))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"test_sleeps_and_waits (__main__.Cases.test_sleeps_and_waits) ... ok",
                      result.stderr)

    def test_a_suite_run_without_its_settings_says_what_it_needs(self):
        env = {name: value for name, value in os.environ.items() if name != "HEAP_EXPLORER"}
        result = run_command([sys.executable, os.path.join(HERE, "test_transcripts.py")],
                             env=env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(),
                         "test_transcripts.py: HEAP_EXPLORER is not set. ctest sets what the "
                         "suites need: run it as ctest --test-dir build -R transcripts "
                         "(docs/testing.md)\n")


class Transcripts(unittest.TestCase):
    """A transcript that differs shows the lines that differ, whole, and no others."""

    def test_a_change_deep_in_a_transcript_is_shown_whole(self):
        expected = BANNER + exchange(92, 79) * 5 + PARENT_PROMPT + END
        head, _, tail = expected.rpartition(b"any PARENT's")
        written = head + b"a PARENT's" + tail
        with self.assertRaises(AssertionError) as raised:
            assert_output(written, expected)
        changed = [line for line in str(raised.exception).splitlines()
                   if line[:1] in "+-" and not line.startswith(("---", "+++"))]
        self.assertEqual(changed, ["-" + repr(b"Enter any PARENT's array position from 0 "
                                              b"through 24 to find its children: \n"),
                                   "+" + repr(b"Enter a PARENT's array position from 0 "
                                              b"through 24 to find its children: \n")])


if __name__ == "__main__":
    harness.main()

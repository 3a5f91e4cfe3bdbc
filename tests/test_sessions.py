"""Live sessions: each answer must arrive before the next question is asked."""

import os
import pty
import re
import signal
import subprocess
import tempfile
import unittest

import harness
from harness import (BANNER, CHILD_PROMPT, COMMAND, END, PARENT_PROMPT, REJECTED, TIMEOUT,
                     children, expect_output, linux_only, needs, parent, read_to_end, run_command,
                     start, wait_until)


class PipeSession(unittest.TestCase):
    """A program driving this one over pipes, waiting for each prompt before answering."""

    def setUp(self):
        self.proc = start(
            self, COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self.out = self.proc.stdout.fileno()

    def answer(self, line, expected):
        """Writes one line of input and checks what arrives in reply."""
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        expect_output(self.out, expected)

    def test_every_reply_arrives_before_the_next_input(self):
        expect_output(self.out, BANNER + PARENT_PROMPT)
        self.answer(b"1\n", children(92) + CHILD_PROMPT)
        self.answer(b"2\n", parent(79) + PARENT_PROMPT)
        self.answer(b"oops\n", REJECTED + PARENT_PROMPT)
        self.answer(b"24\n", children(61) + CHILD_PROMPT)
        self.answer(b"25\n", REJECTED + CHILD_PROMPT)
        self.answer(b"0\n", parent(93) + PARENT_PROMPT)
        self.proc.stdin.close()
        self.assertEqual(read_to_end(self.out), END)
        self.assertEqual(self.proc.wait(timeout=TIMEOUT), 0)
        self.assertEqual(self.proc.stderr.read(), b"")


def traced_writes(stdin, fd, **kwargs):
    """The bytes of each write(2) the program makes to fd while it runs on stdin."""
    # LeakSanitizer, in a sanitizer build, cannot run under ptrace; the other tests run it.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, ASAN_OPTIONS=asan + ":detect_leaks=0")
    with tempfile.NamedTemporaryFile("r") as trace:
        run_command(["strace", "-o", trace.name, "-e", "trace=write", "-e", "signal=none",
                     "-s", "4096", "-xx", *COMMAND], stdin, env=env, **kwargs)
        calls = re.findall(rf'^write\({fd}, "((?:\\x[0-9a-f]{{2}})*)", \d+\)', trace.read(),
                           re.MULTILINE)
    return [bytes.fromhex(call.replace("\\x", "")) for call in calls]


@linux_only("strace")
class WriteCalls(unittest.TestCase):
    """What a reader sees arrive: each line and each prompt in one write of its own."""

    @needs("strace")
    def test_one_write_per_line_and_per_prompt(self):
        self.assertEqual(
            traced_writes(b"3 x\n12\n", 1, stdout=subprocess.DEVNULL),
            [b"Here's your max heap: \n", b"oops\n", PARENT_PROMPT,
             b"The LEFT child of 86 is oops\n", b"The RIGHT child of 86 is oops\n",
             CHILD_PROMPT, REJECTED, CHILD_PROMPT, b"The parent of of 3 is oops\n",
             PARENT_PROMPT, END],
        )

    @needs("strace")
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_one_write_for_an_error(self):
        with open("/dev/full", "wb") as full:
            self.assertEqual(traced_writes(b"", 2, stdout=full),
                             [b"heap-explorer: write error: No space left on device\n"])


def on_screen(text):
    """The bytes a terminal shows for text the program writes (newline as CR LF)."""
    return text.replace(b"\n", b"\r\n")


@linux_only("a pseudo-terminal, and signals")
class TerminalSession(unittest.TestCase):
    """The program on a pseudo-terminal, as a person at a console runs it."""

    def setUp(self):
        try:
            pid, self.fd = pty.fork()
        except OSError as error:  # a builder's chroot may have no /dev/pts
            self.skipTest(f"needs a pseudo-terminal: {error}")
        if pid == 0:
            # A shell starts its commands with default signal handling.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.execvp(COMMAND[0], COMMAND)
        self.pid = pid
        self.addCleanup(os.close, self.fd)
        self.addCleanup(self.reap)

    def reap(self):
        """Ends the program if a test left it running."""
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def type(self, keys, expected):
        """Types keys and checks what the screen shows in reply, echo included."""
        os.write(self.fd, keys)
        expect_output(self.fd, expected)

    def exit_status(self):
        """Waits for the program to end and returns its wait status."""
        ended = []
        wait_until(lambda: ended.append(os.waitpid(self.pid, os.WNOHANG)) or ended[-1][0],
                   "the program to end")
        return ended[-1][1]

    def test_prompt_then_answers_then_ctrl_d(self):
        screen = on_screen(BANNER + PARENT_PROMPT)
        expect_output(self.fd, screen)
        self.type(b"3\n", b"3\r\n" + on_screen(children(86) + CHILD_PROMPT))
        self.type(b"x\n", b"x\r\n" + on_screen(REJECTED + CHILD_PROMPT))
        self.type(b"2\n", b"2\r\n" + on_screen(parent(79) + PARENT_PROMPT))
        os.write(self.fd, b"\x04")
        self.assertEqual(read_to_end(self.fd), on_screen(END))
        status = self.exit_status()
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)

    def test_ctrl_c_interrupts(self):
        screen = on_screen(BANNER + PARENT_PROMPT)
        expect_output(self.fd, screen)
        os.write(self.fd, b"\x03")
        status = self.exit_status()
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)


if __name__ == "__main__":
    harness.main()

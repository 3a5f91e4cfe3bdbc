"""Streams that fail: the program says so on standard error and stops."""

import errno
import os
import signal
import subprocess
import tempfile
import unittest

from harness import BANNER, PARENT_PROMPT, PROGRAM, TIMEOUT, read_until, run


def message(what, code):
    """The line the program writes on standard error for a failed stream."""
    return b"heap-explorer: %s error: %s\n" % (what, os.strerror(code).encode())


class WriteErrors(unittest.TestCase):
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_full_device_with_endless_input(self):
        # It must stop, not go on reading questions it cannot answer.
        with open("/dev/full", "wb") as full:
            yes = subprocess.Popen(["yes", "3"], stdout=subprocess.PIPE)
            self.addCleanup(yes.wait)
            self.addCleanup(yes.kill)
            with yes.stdout:
                proc = subprocess.run(
                    [PROGRAM], stdin=yes.stdout, stdout=full, stderr=subprocess.PIPE,
                    timeout=TIMEOUT, check=False,
                )
        self.assertEqual(proc.stderr, message(b"write", errno.ENOSPC))
        self.assertEqual(proc.returncode, 1)

    def test_closed_standard_output(self):
        result = subprocess.run(
            [PROGRAM], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=lambda: os.close(1), timeout=TIMEOUT, check=False,
        )
        self.assertEqual(result.stderr, message(b"write", errno.EBADF))
        self.assertEqual(result.returncode, 1)

    def test_reader_gone_mid_session(self):
        # With SIGPIPE ignored, the lost reader shows up as a failed report.
        proc = subprocess.Popen(
            [PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN),
        )
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        read_until(proc.stdout.fileno(), BANNER + PARENT_PROMPT)
        proc.stdout.close()
        _, stderr = proc.communicate(b"3\n" * 1000, timeout=TIMEOUT)
        self.assertEqual(stderr, message(b"write", errno.EPIPE))
        self.assertEqual(proc.returncode, 1)

    def test_reader_gone_ends_it_by_sigpipe(self):
        # As under `| head`: the default SIGPIPE ends it without a message.
        with tempfile.TemporaryFile() as questions:
            questions.write(b"3\n3\n" * 100_000)
            questions.seek(0)
            proc = subprocess.Popen(
                [PROGRAM], stdin=questions, stdout=subprocess.PIPE, stderr=subprocess.PIPE
            )
            self.addCleanup(proc.wait)
            self.addCleanup(proc.kill)
            self.assertEqual(proc.stdout.read(len(BANNER)), BANNER)
            proc.stdout.close()
            _, stderr = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(stderr, b"")
        self.assertEqual(proc.returncode, -signal.SIGPIPE)


class ReadErrors(unittest.TestCase):
    def test_standard_input_a_directory(self):
        with tempfile.TemporaryDirectory() as folder:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                result = run(None, stdin=fd)
            finally:
                os.close(fd)
        self.assertEqual(result.stdout, BANNER + PARENT_PROMPT)
        self.assertEqual(result.stderr, message(b"read", errno.EISDIR))
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()

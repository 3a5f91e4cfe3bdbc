"""Streams that fail: the program says so on standard error and stops."""

import errno
import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import unittest

import harness
from harness import (BANNER, CHILD_PROMPT, COMMAND, PARENT_PROMPT, TIMEOUT, WINDOWS, children,
                     expect_output, linux_only, not_under_node, run, start, wait_until)


def message(what, code):
    """The line the program writes on standard error for a failed stream."""
    return b"heap-explorer: %s error: %s\n" % (what, os.strerror(code).encode())


class StreamErrorTest(unittest.TestCase):
    def assert_stream_error(self, stderr, what, code):
        """Checks that stderr is the program's message for a failed stream and its reason.

        Under Wine the C runtime, not the program, chooses the reason, and it gives most
        failures as "Invalid argument": there only the program's own part is checked.
        """
        if WINDOWS:
            self.assertRegex(stderr, rb"\Aheap-explorer: " + what + rb" error: [^\r\n]+\r\n\Z")
        else:
            self.assertEqual(stderr, message(what, code))


class WriteErrors(StreamErrorTest):
    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_full_device_with_endless_input(self):
        # It must stop, not go on reading questions it cannot answer.
        with open("/dev/full", "wb") as full:
            yes = start(self, ["yes", "3"], stdout=subprocess.PIPE)
            with yes.stdout:
                proc = subprocess.run(
                    COMMAND, stdin=yes.stdout, stdout=full, stderr=subprocess.PIPE,
                    timeout=TIMEOUT, check=False,
                )
        self.assert_stream_error(proc.stderr, b"write", errno.ENOSPC)
        self.assertEqual(proc.returncode, 1)

    @not_under_node("it opens a closed standard output as /dev/null before the program starts")
    def test_closed_standard_output(self):
        result = subprocess.run(
            COMMAND, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=lambda: os.close(1), timeout=TIMEOUT, check=False,
        )
        self.assert_stream_error(result.stderr, b"write", errno.EBADF)
        self.assertEqual(result.returncode, 1)

    def test_reader_gone_mid_session(self):
        # With SIGPIPE ignored (as on Windows, which has none), the lost reader shows up as
        # a failed report.
        proc = start(
            self, COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN),
        )
        expect_output(proc.stdout.fileno(), BANNER + PARENT_PROMPT)
        proc.stdout.close()
        _, stderr = proc.communicate(b"3\n" * 1000, timeout=TIMEOUT)
        self.assert_stream_error(stderr, b"write", errno.EPIPE)
        self.assertEqual(proc.returncode, 1)

    @linux_only("SIGPIPE")
    @not_under_node("it ignores SIGPIPE, so a lost reader is a write error, as tested above")
    def test_reader_gone_ends_it_by_sigpipe(self):
        # As under `| head`: the default SIGPIPE ends it without a message.
        with tempfile.TemporaryFile() as questions:
            questions.write(b"3\n3\n" * 100_000)
            questions.seek(0)
            proc = start(
                self, COMMAND, stdin=questions, stdout=subprocess.PIPE, stderr=subprocess.PIPE
            )
            self.assertEqual(proc.stdout.read(len(BANNER)), BANNER)
            proc.stdout.close()
            _, stderr = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(stderr, b"")
        self.assertEqual(proc.returncode, -signal.SIGPIPE)


def capped(limit):
    """Sets up a program whose files cannot grow past limit bytes, as a full quota does."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_files


@linux_only("RLIMIT_FSIZE")
class FileSizeLimit(unittest.TestCase):
    """Standard output a file that fills up just before one write."""

    # name, input (None: open and silent), what fits in the file
    CASES = [
        ("a prompt, before anything is typed", None, BANNER),
        ("the final newline", b"", BANNER + PARENT_PROMPT),
    ]

    def test_the_write_that_does_not_fit(self):
        for name, stdin, fits in self.CASES:
            with self.subTest(name), tempfile.TemporaryFile() as output:
                proc = start(self, COMMAND, stdin=subprocess.PIPE, stdout=output,
                             stderr=subprocess.PIPE, preexec_fn=capped(len(fits)))
                if stdin is not None:
                    proc.stdin.write(stdin)
                    proc.stdin.close()
                # It ends, and does not go on to wait for input.
                wait_until(lambda: proc.poll() is not None or reading(proc.pid),
                           "the program to end")
                self.assertIsNotNone(proc.poll(), "it waits for input, though its output "
                                     "filled up")
                output.seek(0)
                self.assertEqual(output.read(), fits)
                self.assertEqual(proc.stderr.read(), message(b"write", errno.EFBIG))
                self.assertEqual(proc.returncode, 1)


def reading(pid):
    """Whether the program waits in a read of its standard input, as /proc says: read(2) of
    file descriptor 0."""
    with open(f"/proc/{pid}/syscall", encoding="ascii") as syscall:
        return syscall.read().startswith("0 0x0 ")


def wait_until_read(pid, connection):
    """Waits until the program has taken all that was sent and waits in a read for more."""
    unread = bytearray(4)

    def all_read():
        fcntl.ioctl(connection, termios.FIONREAD, unread)
        return reading(pid) and struct.unpack("i", unread)[0] == 0

    wait_until(all_read, "the program to read what was sent")


@linux_only("a socket as standard input, and /proc to see the program wait in a read")
class ConnectionReset(unittest.TestCase):
    """Standard input a TCP connection whose peer resets it after sending some input."""

    # name, what the peer sends, standard output due before the read error
    CASES = [
        ("after a position", b"3\n", BANNER + PARENT_PROMPT + children(86) + CHILD_PROMPT),
        ("in the middle of a number", b"3", BANNER + PARENT_PROMPT),
        ("in a rejected word", b"three", BANNER + PARENT_PROMPT),
    ]

    def setUp(self):
        reason = harness.loopback_down()
        if reason:
            self.skipTest(reason)

    def test_read_error(self):
        for name, sent, due in self.CASES:
            with self.subTest(name):
                with socket.create_server(("127.0.0.1", 0)) as listener:
                    connection = socket.create_connection(listener.getsockname())
                    peer, _ = listener.accept()
                with connection, peer:
                    proc = start(self, COMMAND, stdin=connection, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
                    peer.sendall(sent)
                    wait_until_read(proc.pid, connection)
                    # Closing with a zero linger time resets the connection.
                    peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    peer.close()
                    stdout, stderr = proc.communicate(timeout=TIMEOUT)
                harness.assert_output(stdout, due)
                self.assertEqual(stderr, message(b"read", errno.ECONNRESET))
                self.assertEqual(proc.returncode, 1)


class ReadErrors(StreamErrorTest):
    def test_standard_input_a_directory(self):
        with tempfile.TemporaryDirectory() as folder:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                result = run(None, stdin=fd)
            finally:
                os.close(fd)
        harness.assert_output(result.stdout, BANNER + PARENT_PROMPT)
        self.assert_stream_error(result.stderr, b"read", errno.EISDIR)
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    harness.main()

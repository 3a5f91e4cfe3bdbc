"""What the tests share: the program's path, its fixed texts, and ways to run it."""

import atexit
import contextlib
import ctypes
import difflib
import functools
import gzip
import json
import os
import re
import select
import shlex
import shutil
import struct
import signal
import socket
import subprocess
import sys
import time
import unittest


def setting(name):
    """What ctest hands the suite in the environment variable name; a suite run without it
    says so and how to run it, and ends with status 1."""
    if name not in os.environ:
        suite = os.path.basename(sys.argv[0])
        sys.exit(f"{suite}: {name} is not set. ctest sets what the suites need: run it as "
                 f"ctest --test-dir build -R {suite.removeprefix('test_').removesuffix('.py')}"
                 " (docs/testing.md)")
    return os.environ[name]


def without_faketime():
    """Starts the suite again without libfaketime, where it was preloaded (as faketime(1)
    and reprotest do to vary a build's time): it fakes the monotonic clock too, whose
    readings then overflow Python's or make its sleeps fail with EINVAL, and opens a file
    of its own as each program starts, which takes the place of a standard stream that a
    test closed. The suites' timeouts are real seconds, and the program reads no clock."""
    preloaded = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    if not any("libfaketime" in library for library in preloaded):
        return
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("FAKETIME") and name != "LD_PRELOAD"}
    kept = [library for library in preloaded if "libfaketime" not in library]
    if kept:
        env["LD_PRELOAD"] = " ".join(kept)
    os.execve(sys.executable, [sys.executable, *sys.orig_argv[1:]], env)


without_faketime()
PROGRAM = setting("HEAP_EXPLORER")
# The system the program was built for, and what runs it here when that is not this
# machine: qemu-user for another processor's Linux, Wine for Windows, the Node runner for
# the WebAssembly module.
SYSTEM = os.environ.get("HEAP_EXPLORER_SYSTEM", "Linux")
WINDOWS = SYSTEM == "Windows"
WASI = SYSTEM == "WASI"
EMULATOR = shlex.split(os.environ.get("HEAP_EXPLORER_EMULATOR", ""))
COMMAND = [*EMULATOR, PROGRAM]
# The page's files, as web/page-files lists them for the build.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "web",
                       "page-files"), encoding="utf-8") as listed:
    PAGE_FILES = [line.strip() for line in listed if line.strip() and not line.startswith("#")]
# Wine, which runs the Windows program, keeps its own Windows folder tree, here one of the
# build's unless one is given, and writes its own diagnostics on standard error unless
# told not to.
os.environ.setdefault("WINEPREFIX", os.path.join(os.path.dirname(PROGRAM), "wine"))
os.environ["WINEDEBUG"] = "-all"
# Wine would otherwise write menu entries and file types for what it installs into the
# user's own ~/.local/share and ~/.config, which outlive its prefix.
os.environ.setdefault("WINEDLLOVERRIDES", "winemenubuilder.exe=d")

# No single run of the program, nor of a tool the suites read it with, nor any wait for
# an event, should come near this, on a machine however busy; a hung one fails at it.
TIMEOUT = 60
# The same for a whole build, release, browser's or audit's run.
LONG_TIMEOUT = 1200
# How often a wait looks again at what it waits for.
POLL = 0.01


def wait_until(condition, what, timeout=TIMEOUT):
    """Waits until condition() is true, looking again every POLL seconds, and returns what
    it gave; fails, saying what was waited for, where only a hang would make it wait longer
    than timeout."""
    deadline = time.monotonic() + timeout
    while not (found := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL)
    return found


# The status that tells CTest a test was skipped.
SKIPPED = 77

# What the suite started in process groups of their own, which no signal to the suite's
# own group reaches, by process id: each is ended when the suite ends, however it ends.
STARTED = {}


def end_started():
    """Ends every process group the suite started that is still there: asks each to end,
    as an interrupt does, so that each of its processes can end what it started and clean
    up in turn (a suite that a Debian build runs, say), and kills what is left of it once
    all have ended or had TIMEOUT to."""
    started = list(STARTED.values())
    for proc in started:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
    deadline = time.monotonic() + TIMEOUT
    for proc in started:
        with contextlib.suppress(subprocess.TimeoutExpired):
            proc.wait(timeout=max(0, deadline - time.monotonic()))
        with contextlib.suppress(AssertionError):
            wait_until(lambda: not group_left(proc), "the group to end",
                       max(0, deadline - time.monotonic()))
        kill_group(proc)


def group_left(proc):
    """Whether any process is left in the process group that proc led, once the suite has
    reaped those of it that have ended: as the processes' subreaper, it is the parent of
    those whose own parent ended first."""
    with contextlib.suppress(ChildProcessError):
        while os.waitid(os.P_PGID, proc.pid, os.WEXITED | os.WNOHANG):
            pass
    try:
        os.killpg(proc.pid, 0)
    except ProcessLookupError:
        return False
    return True


# What the suite starts and outlives its own parent is the suite's to reap, not the
# machine's first process's, which may take its time: the suite sees at once that it ended.
if sys.platform == "linux":
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


class Interrupted(Exception):
    """A SIGTERM or SIGINT that ends the suite. It is no KeyboardInterrupt, which unittest
    lets through before a test's cleanups: the test under way fails with it, its cleanups
    run (a mount undone, an agent ended, a folder removed), and no further test starts."""


# The results that the suite's runner makes, which an interrupt stops; and the signal that
# interrupted the suite, if one did, which it ends with once its cleanups have run.
RESULTS = []
SIGNAL = []


def interrupted(number, _frame):
    """Ends the suite on SIGTERM as on Ctrl-C: ends what it started, at once, since no
    signal to the suite's own process group reaches it, then fails the test under way so
    that its cleanups run, and starts no other."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    SIGNAL.append(number)
    for result in RESULTS:
        result.stop()
    end_started()
    raise Interrupted(f"interrupted by {signal.Signals(number).name}")


def end_by_signal():
    """Ends an interrupted suite by the signal that interrupted it, as the signal's default
    action would have (a shell, or ctest, sees that it was), once all else that its exit
    does is done: it is the first exit function, so it runs last."""
    if SIGNAL:
        sys.stderr.flush()
        signal.signal(SIGNAL[0], signal.SIG_DFL)
        os.kill(os.getpid(), SIGNAL[0])


atexit.register(end_by_signal)
atexit.register(end_started)
for _number in (signal.SIGINT, signal.SIGTERM):
    signal.signal(_number, interrupted)


def text(lines, windows=WINDOWS):
    """The bytes the program writes for lines: on Windows, text mode ends them in CR LF."""
    return lines.replace(b"\n", b"\r\n") if windows else lines


BANNER = text(b"Here's your max heap: \noops\n")
PARENT_PROMPT = text(
    b"\nEnter any PARENT's array position from 0 through 24 to find its children: "
)
CHILD_PROMPT = text(b"\nEnter any CHILD's array position from 0 through 24 to find its parent: ")
REJECTED = text(b"Please enter a whole number from 0 through 24.\n")
# What the program writes when its input ends at a prompt.
END = text(b"\n")


def children(value):
    """The two report lines for a parent position holding value."""
    return text(b"The LEFT child of %d is oops\nThe RIGHT child of %d is oops\n" % (value, value))


def parent(value):
    """The report line for a child position holding value."""
    return text(b"The parent of of %d is oops\n" % value)


def exchange(parent_element, child_element):
    """One pass of the loop, for the elements at the parent and the child position entered."""
    return PARENT_PROMPT + children(parent_element) + CHILD_PROMPT + parent(child_element)


def run_command(command, data=None, timeout=TIMEOUT, **kwargs):
    """Runs command to its end on the given input bytes, capturing what it writes.

    It runs in a process group of its own, and one that outlives the timeout is killed
    whole, so that nothing it started is left behind.
    """
    kwargs.setdefault("stdin", subprocess.PIPE)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    with spawn(command, **kwargs) as proc:
        try:
            stdout, stderr = proc.communicate(data, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{command} did not end within {timeout} s") from None
        finally:
            stop(proc)
    return subprocess.CompletedProcess(command, proc.returncode, stdout, stderr)


def run(data, args=(), **kwargs):
    """Runs the program to its end on the given input bytes."""
    return run_command([*COMMAND, *args], data, **kwargs)


def kill_group(proc):
    """Kills whatever is left of the process group that proc leads."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop(proc):
    """Kills proc with its process group, if still there, reaps it and closes its pipes."""
    kill_group(proc)
    proc.wait(timeout=TIMEOUT)
    STARTED.pop(proc.pid, None)
    for pipe in (proc.stdout, proc.stderr, proc.stdin):
        if pipe:
            try:
                pipe.close()
            except BrokenPipeError:  # input written that the program never read
                pass


def spawn(command, **kwargs):
    """Starts command in a process group of its own, which is killed when the suite ends
    unless stop() has ended it before."""
    proc = subprocess.Popen(command, start_new_session=True, **kwargs)
    STARTED[proc.pid] = proc
    return proc


def start(test, command, **kwargs):
    """Starts command in a process group of its own, killed and reaped when test ends."""
    proc = spawn(command, **kwargs)
    test.addCleanup(stop, proc)
    return proc


def output(*command, timeout=TIMEOUT, env=None, **kwargs):
    """What command prints on standard output, as text, in the C locale, whose words are
    the ones read (readelf's "Flags" is "Fanions" in French); fails when the command does.
    env is the command's environment, by default the suite's own."""
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=True,
                          env=dict(os.environ if env is None else env, LC_ALL="C"),
                          **kwargs).stdout


def readelf(program, *args):
    """What readelf says of program with the given options."""
    return output("readelf", "--wide", *args, program)


def linked_libraries(program):
    """The shared libraries that program needs, as its dynamic section names them."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", readelf(program, "--dynamic"))


def loopback_down():
    """Why a TCP connection over the loopback network cannot be made here, as in a builder
    that runs without a network (its loopback down too); None where it can."""
    try:
        with socket.create_server(("127.0.0.1", 0)) as listener:
            with socket.create_connection(listener.getsockname(), timeout=TIMEOUT):
                pass
    except OSError as error:
        return f"needs the loopback network, 127.0.0.1: {error.strerror or error}"
    return None


def linux_only(reason):
    """Skips a test of the Windows program, which reason says needs Linux itself."""
    return unittest.skipIf(WINDOWS, f"needs Linux: {reason}")


def not_under_node(reason):
    """Skips a test of the WebAssembly module, which reason says Node cannot show."""
    return unittest.skipIf(WASI, f"not under Node: {reason}")


def pe_header(program):
    """The time stamp, subsystem and DLL characteristics in a PE32+ program's headers."""
    with open(program, "rb") as image:
        data = image.read(4096)
    (start,) = struct.unpack_from("<I", data, 0x3C)
    if data[start:start + 4] != b"PE\0\0":
        raise AssertionError(f"{program} is not a PE program")
    (timestamp,) = struct.unpack_from("<I", data, start + 8)
    magic, subsystem, characteristics = (struct.unpack_from("<H", data, start + 24 + offset)[0]
                                         for offset in (0, 68, 70))
    if magic != 0x20B:
        raise AssertionError(f"{program} is not a 64-bit program")
    return timestamp, subsystem, characteristics


def wasm_interface(program):
    """What a WebAssembly module imports, as (module, name) pairs, and the names it exports,
    as Node's WebAssembly.Module reads them."""
    if not shutil.which("node"):
        unavailable("needs Node (Debian package nodejs)")
    imports, exports = json.loads(output(
        "node", os.path.join(os.path.dirname(__file__), "module-interface.js"), program))
    return {(one["module"], one["name"]) for one in imports}, {one["name"] for one in exports}


# The files of a release, named as the README and docs/releases.md promise them, which
# users' scripts and download links rely on: by the toolchain file that builds them (the
# name of this machine's processor for its own builds), the static program's archive, the
# dynamic program's Debian package (at Debian revision 1, as debian/changelog gives it),
# and the files beside them (the plain WebAssembly module and its notices). dpkg's own
# .buildinfo and .changes come with each Debian package.
RELEASE_FILES = {
    "x86_64": ("heap-explorer-{}-Linux-x86_64.tar.gz", "heap-explorer_{}-1_amd64.deb", ()),
    "aarch64-linux-gnu": ("heap-explorer-{}-Linux-aarch64.tar.gz",
                          "heap-explorer_{}-1_arm64.deb", ()),
    "arm-linux-gnueabihf": ("heap-explorer-{}-Linux-armv7l.tar.gz",
                            "heap-explorer_{}-1_armhf.deb", ()),
    "riscv64-linux-gnu": ("heap-explorer-{}-Linux-riscv64.tar.gz", None, ()),
    "x86_64-w64-mingw32": ("heap-explorer-{}-Windows-x86_64.zip", None, ()),
    "wasm32-wasi": ("heap-explorer-{}-web.zip", None, ("heap-explorer-{}-WASI-wasm32.wasm",
                                                       "heap-explorer-{}-WASI-wasm32-NOTICES.txt")),
}


def release_files(toolchain, version):
    """The names of the archive, the Debian package (None where there is none) and the files
    beside them that a release makes with the given toolchain ("-" for this machine's
    own)."""
    key = os.uname().machine if toolchain in ("-", None) else toolchain
    if key not in RELEASE_FILES:
        raise AssertionError(f"the README names no release files for {key}")
    archive, package, beside = RELEASE_FILES[key]
    return (archive.format(version), package and package.format(version),
            tuple(name.format(version) for name in beside))


@functools.lru_cache(maxsize=None)
def page_figures():
    """The page's figures, as web/text.js defines them, under Node: how many lines its
    transcript keeps (SCROLLBACK), how much of a line it echoes (ECHO_MOST), and how much of
    one its entry field holds (FIELD_MOST). JSON leaves out its functions."""
    text = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "web", "text.js")
    return json.loads(output("node", "-p", "JSON.stringify(require(process.argv[1]))", text))


def is_on(value):
    """Whether a CMake truth value, such as ON or 1, is true."""
    return value.upper() in ("1", "ON", "YES", "TRUE", "Y")


def unavailable(reason):
    """Skips the test for want of what reason names; in CI, where it must be there, fails it."""
    if os.environ.get("CI") == "true":
        raise AssertionError(f"{reason}, which CI must have")
    raise unittest.SkipTest(reason)


def needs(tool, package=None):
    """Skips a test when tool is missing, naming the Debian package that brings it (by
    default, one of the tool's name); in CI, where it must be there, fails it instead."""
    def decorate(test):
        @functools.wraps(test)
        def checked(self):
            if not shutil.which(tool):
                unavailable(f"needs {tool} (Debian package {package or tool})")
            return test(self)
        return checked
    return decorate


class Runner(unittest.TextTestRunner):
    """unittest's runner, whose results an interrupt can stop."""

    def _makeResult(self):
        result = super()._makeResult()
        RESULTS.append(result)
        return result


def main():
    """Runs the suite's tests, each named with its result and each skip with its reason.
    A suite of which no test could run ends with SKIPPED, which CTest shows as skipped; an
    interrupted one, with the signal that interrupted it."""
    try:
        result = unittest.main(exit=False, verbosity=2, testRunner=Runner).result
    except Interrupted:  # between two tests, where no test's cleanups were left to run
        result = None
    if SIGNAL:
        print(f"{os.path.basename(sys.argv[0])}: {signal.Signals(SIGNAL[0]).name}: the test "
              "under way ended with its cleanups, and no other was started", file=sys.stderr)
        sys.exit(1)
    if not result.wasSuccessful():
        sys.exit(1)
    # A class that skips as it is set up runs no test, and is counted among the skips.
    skipped_tests = [test for test, _ in result.skipped if isinstance(test, unittest.TestCase)]
    if result.skipped and result.testsRun <= len(skipped_tests):
        print("skipped: no test of this suite could run here", file=sys.stderr)
        sys.exit(SKIPPED)


def assert_output(got, expected):
    """Fails unless the program wrote exactly expected, showing each line that differs whole
    and in Python's notation (a trailing blank or CR shows), with a line around it."""
    if got != expected:
        lines = [[repr(line) for line in output.splitlines(keepends=True)]
                 for output in (expected, got)]
        diff = difflib.unified_diff(*lines, "expected", "written", n=1, lineterm="")
        raise AssertionError("the output is not the one expected:\n" + "\n".join(diff))


class TranscriptTest(unittest.TestCase):
    """Runs the program on given input and compares its whole output."""

    def assert_transcript(self, stdin, expected, args=()):
        """Checks that stdin yields the banner, then expected, and a clean exit."""
        result = run(stdin, args)
        assert_output(result.stdout, BANNER + expected)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


class Installed(unittest.TestCase):
    """Assertions on the program and manual page as installed or packaged."""

    def assert_answers(self, program, emulator=EMULATOR, windows=WINDOWS, **kwargs):
        """Checks that program, run as kwargs say, answers one parent and one child position.

        A program for Windows, as windows says, is to end its lines in CR LF.
        """
        result = run_command([*emulator, program], b"3\n12\n", **kwargs)
        expected = (BANNER + exchange(86, 3) + PARENT_PROMPT + END).replace(b"\r\n", b"\n")
        assert_output(result.stdout, text(expected, windows))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def assert_manual(self, path, version):
        """Checks that path is the compressed manual page of the given version."""
        with gzip.open(path, "rt", encoding="ascii") as manual:
            self.assertIn(f'"heap-explorer {version}"', manual.readline())


def read_chunk(fd, deadline, received):
    """Waits for the next output from fd; b"" once its far end has closed."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([fd], [], [], left)[0]:
        raise AssertionError(f"timed out waiting for output; got {received!r}")
    try:
        return os.read(fd, 65536)
    except OSError:  # a pseudo-terminal reports its far end closing as EIO
        return b""


def expect_output(fd, expected):
    """Reads from fd until exactly expected has arrived.

    Fails as soon as what arrived can no longer be expected, when the stream ends first,
    or when expected has not arrived within the timeout.
    """
    received = b""
    deadline = time.monotonic() + TIMEOUT
    while received != expected:
        if not expected.startswith(received):
            raise AssertionError(f"wanted {expected!r}; got {received!r}")
        chunk = read_chunk(fd, deadline, received)
        if not chunk:
            raise AssertionError(f"output ended before {expected!r}; got {received!r}")
        received += chunk


def read_to_end(fd):
    """Reads from fd until its far end closes; returns what arrived."""
    received = b""
    deadline = time.monotonic() + TIMEOUT
    while chunk := read_chunk(fd, deadline, received):
        received += chunk
    return received

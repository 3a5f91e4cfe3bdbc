"""What goes wrong while a release is made, once it has begun: each says what, ends all
that the release started, and leaves DIR as it was."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness
from harness import TIMEOUT, run_command, unavailable
from releases import (RELEASE_TIMEOUT, ReleaseCase, SOURCE_TARBALL, commit_all, own_mounts,
                      read, write)

# The release's own script, found beside the table, as releases finds it.
import release as script  # noqa: E402


class Failures(ReleaseCase, unittest.TestCase):
    """What goes wrong while a release is made: it says what, ends all it started, and
    leaves DIR as it was."""

    def test_a_failing_build_says_what_failed(self):
        with open(os.path.join(self.source, "main.cpp"), "a", encoding="ascii") as source:
            source.write("#error broken on purpose\n")
        commit_all(self.source, "Break the build")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"broken on purpose", result.stderr)
        self.assertRegex(result.stderr, re.escape(b"\npackaging/release.py: the ")
                         + rb"[a-z0-9-]+ build failed")
        self.assert_left_as_it_was(out, None)

    def test_an_interrupt_ends_every_build(self):
        out = os.path.join(self.scratch, "out")
        for name, number, status in [("Ctrl-C", signal.SIGINT, 130),
                                     ("SIGTERM", signal.SIGTERM, 143)]:
            with self.subTest(name):
                proc, _ = self.start_release(out)
                proc.send_signal(number)
                _, stderr = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, status, stderr)
                self.assert_left_as_it_was(out, None)


class StartingStep(unittest.TestCase):
    """A signal that comes while a step is being started, once its process is there."""

    def test_a_step_being_started_is_ended_too(self):
        logs = tempfile.TemporaryDirectory()
        self.addCleanup(logs.cleanup)
        named = os.path.join(logs.name, "pid")
        self.addCleanup(lambda: os.path.exists(named) and end_child(int(read(named))))
        self.addCleanup(signal.signal, signal.SIGINT,
                        signal.signal(signal.SIGINT, script.interrupted))

        def interrupt():
            """In the step's process, before it runs the step's command."""
            write(named, str(os.getpid()))
            os.kill(os.getppid(), signal.SIGINT)

        steps = script.Steps(logs.name)
        with self.assertRaises(script.Interrupted):
            steps.start("the step", ["sleep", "600"], preexec_fn=interrupt)
        steps.end()
        # Ended and reaped: no process has its ID.
        with self.assertRaises(ProcessLookupError, msg="the step was left running"):
            os.kill(int(read(named)), 0)


def end_child(pid):
    """Kills a child's process group, if still there, and reaps the child."""
    try:
        os.killpg(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


class FilledFolder(ReleaseCase, unittest.TestCase):
    """A DIR that something else fills while the release is made."""

    def test_a_folder_filled_meanwhile_is_left_as_it_is(self):
        # As when two releases are made into one DIR at once: the first to finish wins.
        out = os.path.join(self.scratch, "out")
        proc, gate = self.start_release(out)
        write(os.path.join(out, "other.txt"), "another release's file\n")
        gate.write("go on\n")
        gate.close()
        _, stderr = proc.communicate(timeout=RELEASE_TIMEOUT)
        self.assertEqual(proc.returncode, 1, stderr)
        self.assertIn(b"was filled while the release was made", stderr)
        self.assert_left_as_it_was(out, ["other.txt"])


class FailingRecord(ReleaseCase, unittest.TestCase):
    """Steps that fail once every build is made: the record of how they were made, and
    the check of what is written into the release."""

    def test_a_copy_that_differs_from_what_was_made_fails(self):
        # A cp that adds a byte to each tarball it copies into the folder beside DIR, as a
        # failing disk might: the copies no longer match the checksums of what was made.
        stand_in = os.path.join(self.scratch, "bin")
        write(os.path.join(stand_in, "cp"), f"""#!/bin/sh
{shutil.which("cp")} "$@" || exit
for last; do :; done
case "$last" in
*.tar.gz.part) printf x >>"$last" ;;
esac
""")
        os.chmod(os.path.join(stand_in, "cp"), 0o755)
        self.env["PATH"] = stand_in + os.pathsep + self.env["PATH"]
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{SOURCE_TARBALL}: FAILED".encode(), result.stderr)
        self.assertIn(f"packaging/release.py: writing the release beside {out} failed".encode(),
                      result.stderr)
        self.assert_left_as_it_was(out, None)

    def test_a_full_disk_leaves_the_previous_release(self):
        own_mounts(self)
        disk = os.path.join(self.scratch, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", disk],
                                 capture_output=True, timeout=harness.TIMEOUT, check=False)
        if mounted.returncode != 0:
            unavailable(f"cannot mount a tmpfs: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", disk], timeout=harness.TIMEOUT, check=True)
        # An earlier release, here a file and its checksums; then the disk shrinks to leave
        # 64 KiB free, less than the program's archive, the first file written, takes.
        old = os.path.join(disk, "old")
        write(os.path.join(old, "heap-explorer.txt"), "an earlier release\n")
        subprocess.run(["sh", "-c", "sha256sum heap-explorer.txt >SHA256SUMS"], cwd=old,
                       timeout=harness.TIMEOUT, check=True)
        usage = os.statvfs(disk)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        subprocess.run(["mount", "-o", f"remount,size={used // 1024 + 64}k", disk],
                       timeout=harness.TIMEOUT, check=True)
        out = os.path.join(disk, "new")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"No space left on device", result.stderr)
        self.assertIn(b"packaging/release.py: writing the release beside", result.stderr)
        self.assert_left_as_it_was(out, None)
        check = run_command(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=old)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    harness.main()

"""A release, made twice from two clones: the same bytes, lintian-clean, and usable."""

import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from harness import Installed, linked_libraries, needs, run_command

SOURCE = os.environ["SOURCE_DIR"]
VERSION = os.environ["VERSION"]
TOP = f"heap-explorer-{VERSION}-Linux-x86_64"
TARBALL = TOP + ".tar.gz"
PACKAGE = f"heap-explorer_{VERSION}_amd64.deb"
# How long one release may take: two builds of the program, and their packages.
RELEASE_TIMEOUT = 240


def git(*args, cwd=SOURCE):
    """What git prints for the given command, run in cwd."""
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, check=True,
                          timeout=60).stdout


def clone(folder):
    """Clones the source repository into folder, with the working tree's changes laid over."""
    git("clone", "--quiet", "--no-local", SOURCE, folder)
    for name in git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split(b"\0"):
        if not name:
            continue
        path, copy = os.path.join(SOURCE, os.fsdecode(name)), os.path.join(folder, os.fsdecode(name))
        if os.path.lexists(path):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(path, copy, follow_symlinks=False)
        elif os.path.lexists(copy):
            os.remove(copy)


def release(source, umask, *args):
    """Runs packaging/release of the given clone under the given umask."""
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    result = run_command([os.path.join(source, "packaging", "release"), *args],
                         timeout=RELEASE_TIMEOUT, env=env, preexec_fn=lambda: os.umask(umask))
    if result.returncode != 0:
        raise AssertionError(f"packaging/release failed:\n{result.stderr.decode()}")


class Release(Installed):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        first = os.path.join(cls.scratch.name, "first")
        second = os.path.join(cls.scratch.name, "elsewhere", "second")
        clone(first)
        clone(second)
        release(first, 0o022)
        cls.dist = os.path.join(first, "dist")
        cls.other = os.path.join(cls.scratch.name, "out")
        release(second, 0o002, cls.other)
        cls.unpacked = os.path.join(cls.scratch.name, "unpacked", TOP)
        with tarfile.open(os.path.join(cls.dist, TARBALL)) as tarball:
            tarball.extractall(os.path.dirname(cls.unpacked))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def artifact(self, name):
        return os.path.join(self.dist, name)

    def test_same_bytes_from_two_clones(self):
        self.assertEqual(sorted(os.listdir(self.dist)), ["SHA256SUMS", TARBALL, PACKAGE])
        with open(self.artifact("SHA256SUMS"), "rb") as first, \
                open(os.path.join(self.other, "SHA256SUMS"), "rb") as second:
            self.assertEqual(first.read(), second.read())
        check = run_command(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.other)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_tarball_holds_the_static_program(self):
        program = os.path.join(self.unpacked, "bin", "heap-explorer")
        self.assertEqual(linked_libraries(program), [])
        self.assert_answers(program)
        docs = os.path.join(self.unpacked, "share", "doc", "heap-explorer")
        self.assertEqual(sorted(os.listdir(docs)), ["LICENSE", "README.md"])

    @needs("dpkg-deb")
    def test_debian_package_holds_the_dynamic_program(self):
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "--extract", self.artifact(PACKAGE), unpacked],
                           timeout=60, check=True)
            program = os.path.join(unpacked, "usr", "bin", "heap-explorer")
            self.assertIn("libc.so.6", linked_libraries(program))
            self.assert_answers(program)

    @needs("lintian")
    def test_lintian_finds_nothing(self):
        # As root, lintian warns about that on standard error; its findings go to stdout.
        result = run_command(["lintian", "--pedantic", "--display-experimental", "-I", "-E",
                              self.artifact(PACKAGE)], timeout=RELEASE_TIMEOUT)
        self.assertEqual(result.stdout.decode(), "")
        self.assertEqual(result.returncode, 0, result.stderr)

    @needs("mandoc")
    def test_manual_page_lint_free(self):
        manual = os.path.join(self.unpacked, "share", "man", "man1", "heap-explorer.1.gz")
        self.assert_manual(manual, VERSION)
        result = run_command(["mandoc", "-T", "lint", "-W", "style", manual])
        self.assertEqual(result.stdout + result.stderr, b"")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()

"""What users get: the installed program and manual page, and the packages that carry them."""

import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from harness import BANNER, END, PARENT_PROMPT, TIMEOUT, exchange

BUILD = os.environ["BUILD_DIR"]
VERSION = os.environ["VERSION"]
PROGRAM_PATH = "bin/heap-explorer"
MANUAL_PATH = "share/man/man1/heap-explorer.1"


def cmake_run(*command):
    """Runs a CMake tool quietly; fails the test with its output if it fails."""
    result = subprocess.run(command, capture_output=True, timeout=TIMEOUT * 3, check=False)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed:\n{result.stdout.decode()}{result.stderr.decode()}")


class Installed(unittest.TestCase):
    """Assertions on a tree laid out as the program is installed."""

    def assert_answers(self, program):
        """Checks that program answers one parent and one child position."""
        result = subprocess.run([program], input=b"3\n12\n", capture_output=True,
                                timeout=TIMEOUT, check=False)
        self.assertEqual(result.stdout, BANNER + exchange(86, 3) + PARENT_PROMPT + END)
        self.assertEqual(result.returncode, 0)

    def assert_manual(self, path):
        """Checks that path is the manual page of this version."""
        with open(path, encoding="ascii") as manual:
            self.assertIn(f'"heap-explorer {VERSION}"', manual.readline())


class Install(Installed):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            cmake_run(os.environ["CMAKE"], "--install", BUILD, "--prefix", prefix)
            self.assert_answers(os.path.join(prefix, PROGRAM_PATH))
            self.assert_manual(os.path.join(prefix, MANUAL_PATH))


class Packages(Installed):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cmake_run(os.environ["CPACK"], "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                  "-B", cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_tarball(self):
        top = f"heap-explorer-{VERSION}-Linux"
        with tarfile.open(os.path.join(self.folder, top + ".tar.gz")) as tarball:
            files = sorted(member.name for member in tarball.getmembers() if member.isfile())
            self.assertEqual(files, [f"{top}/{PROGRAM_PATH}", f"{top}/{MANUAL_PATH}"])
            with tempfile.TemporaryDirectory() as unpacked:
                tarball.extractall(unpacked)
                self.assert_answers(os.path.join(unpacked, top, PROGRAM_PATH))
                self.assert_manual(os.path.join(unpacked, top, MANUAL_PATH))

    @unittest.skipUnless(shutil.which("dpkg-deb"), "needs dpkg-deb")
    def test_debian_package(self):
        package = os.path.join(self.folder, f"heap-explorer_{VERSION}_amd64.deb")
        fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Version"],
                                capture_output=True, timeout=TIMEOUT, check=True).stdout
        self.assertEqual(fields, f"Package: heap-explorer\nVersion: {VERSION}\n".encode())
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "--extract", package, unpacked], timeout=TIMEOUT,
                           check=True)
            files = sorted(os.path.relpath(os.path.join(folder, name), unpacked)
                           for folder, _, names in os.walk(unpacked) for name in names)
            self.assertEqual(files, [f"usr/{PROGRAM_PATH}", f"usr/{MANUAL_PATH}"])
            self.assert_answers(os.path.join(unpacked, "usr", PROGRAM_PATH))
            self.assert_manual(os.path.join(unpacked, "usr", MANUAL_PATH))


if __name__ == "__main__":
    unittest.main()

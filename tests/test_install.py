"""What users get: the installed program and documents, and the package that carries them."""

import os
import re
import shutil
import tarfile
import tempfile
import unittest
import zipfile

import harness
from harness import (PROGRAM, WASI, WINDOWS, Installed, is_on, output, pe_header, unavailable,
                     release_files, run_command)

BUILD = harness.setting("BUILD_DIR")
VERSION = harness.setting("VERSION")
STATIC = is_on(harness.setting("HEAP_EXPLORER_STATIC"))
# The toolchain file the build was made with, - for none: which of the release's files
# CPack makes here.
TOOLCHAIN = harness.setting("HEAP_EXPLORER_TOOLCHAIN")
MANUAL_PATH = "share/man/man1/heap-explorer.1.gz"
if WASI:
    # The page, ready to open, with the module and its documents beside it.
    PROGRAM_PATH = os.path.basename(PROGRAM)
    FILES = sorted([PROGRAM_PATH, *harness.PAGE_FILES, "LICENSE", "NOTICES", "README"])
elif WINDOWS:
    # One folder: the program, and its documents under names that Windows opens.
    PROGRAM_PATH = os.path.basename(PROGRAM)
    FILES = sorted([PROGRAM_PATH, "LICENSE.txt", "NOTICES.txt", "README.txt"])
else:
    # The static program comes with the licence, the notices of the libraries built into
    # it and a README for its users; the dynamic one, which debian/ packages with the
    # documents that Debian asks for, with its manual page alone.
    PROGRAM_PATH = "bin/" + os.path.basename(PROGRAM)
    FILES = sorted([PROGRAM_PATH, MANUAL_PATH] + [
        "share/doc/heap-explorer/" + name
        for name in (["LICENSE", "NOTICES", "README"] if STATIC else [])
    ])


def cmake_run(*command):
    """Runs a CMake tool quietly; returns its output, or fails the test with it."""
    result = run_command(command, timeout=harness.LONG_TIMEOUT)
    output = result.stdout.decode() + result.stderr.decode()
    if result.returncode != 0:
        raise AssertionError(f"{command} failed:\n{output}")
    return output


def files_below(folder):
    """The files below folder, by their paths relative to it, sorted."""
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)


class Install(Installed):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            cmake_run(os.environ["CMAKE"], "--install", BUILD, "--prefix", prefix)
            self.assertEqual(files_below(prefix), FILES)
            self.assert_answers(os.path.join(prefix, PROGRAM_PATH))
            if not (WINDOWS or WASI):
                self.assert_manual(os.path.join(prefix, MANUAL_PATH), VERSION)


class Notices(unittest.TestCase):
    @unittest.skipUnless(STATIC, "a dynamically linked program has no library built in")
    @unittest.skipIf(WASI, "the module is built without symbols, and always with libc++")
    def test_notices_name_the_cpp_library_built_in(self):
        # libc++ keeps its names in a namespace of its own, std::__1.
        libcxx = re.search(r"\b_ZNSt3__\d", output(os.environ["NM"], PROGRAM)) is not None
        with open(os.path.join(BUILD, "NOTICES"), encoding="utf-8") as notices:
            listed = [line for line in notices if line.startswith("- ")]
        self.assertEqual(any(", libc++, with its C++ runtime support library, libc++abi" in line
                             for line in listed), libcxx, listed)
        self.assertEqual(any("libstdc++:" in line for line in listed), not libcxx, listed)


class Packages(Installed):
    @classmethod
    def setUpClass(cls):
        if not STATIC:
            raise unittest.SkipTest("CPack packs the static program; debian/ packages the "
                                    "dynamic one, with dpkg-buildpackage, which the release "
                                    "suite checks")
        if (WINDOWS or WASI) and not (shutil.which("zip") and shutil.which("strip-nondeterminism")):
            unavailable("needs zip and strip-nondeterminism (Debian packages zip and "
                        "strip-nondeterminism), which make a zip")
        cls.folder = tempfile.TemporaryDirectory()
        cmake_run(os.environ["CPACK"], "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                  "-B", cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def made(self):
        """The packages made, by name."""
        return sorted(name for name in os.listdir(self.folder.name)
                      if name.endswith((".tar.gz", ".zip")))

    def test_one_package_named_as_the_release_names_it(self):
        # The static program's archive, holding the program and its documents, which work
        # once unpacked.
        archive, _, _ = release_files(TOOLCHAIN, VERSION)
        self.assertEqual(self.made(), [archive])
        path = os.path.join(self.folder.name, archive)
        kind = next(suffix for suffix in UNPACK if archive.endswith(suffix))
        top = archive.removesuffix(kind)
        with tempfile.TemporaryDirectory() as unpacked:
            UNPACK[kind](path, unpacked)
            self.assertEqual(files_below(unpacked), [f"{top}/{file}" for file in FILES])
            program = os.path.join(unpacked, top, PROGRAM_PATH)
            self.assert_answers(program)
            if not (WINDOWS or WASI):
                self.assert_manual(os.path.join(unpacked, top, MANUAL_PATH), VERSION)
            if WINDOWS:
                timestamp, _, _ = pe_header(program)
                self.assertEqual(timestamp, 0, "stripping wrote a time into the header")


def unpack_tarball(path, folder):
    with tarfile.open(path) as tarball:
        tarball.extractall(folder)


def unpack_zip(path, folder):
    with zipfile.ZipFile(path) as archive:
        archive.extractall(folder)


# How each kind of archive is unpacked, by the end of its name.
UNPACK = {".tar.gz": unpack_tarball, ".zip": unpack_zip}


if __name__ == "__main__":
    harness.main()

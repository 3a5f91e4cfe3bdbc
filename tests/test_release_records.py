"""What the release reads and writes, on its modules and small fixtures: the table of
platforms followed everywhere, what dpkg says of a multiarch machine and of a link map, and
the archives and notices the builds make."""

import os
import subprocess
import tempfile
import unittest

import harness
from harness import needs, output, run_command, unavailable
from releases import PLATFORMS, SOURCE, VERSION, clone, cloneable, installed, read, write

# The release's own module, found beside the table, as releases finds it.
import notices


class Plans(unittest.TestCase):
    """A platform added to the table is built by the release and by CI, with nothing else
    changed: here, a second name for an existing toolchain."""

    def test_a_new_row_is_followed_everywhere(self):
        cross = next(row for row in PLATFORMS if row["toolchain"] != "-")
        cloneable()
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "source")
            clone(source)
            path = os.path.join(source, "packaging", "platforms")
            with open(path, encoding="utf-8") as rows:
                line = next(line for line in rows if line.split()[:1] == [cross["name"]])
            again = cross["name"] + "again"
            with open(path, "a", encoding="utf-8") as rows:
                rows.write(again + line[len(cross["name"]):])
            plans = {
                "the release": output(os.path.join(source, "packaging", "release.py"), "--plan"),
                "CI": output("bash", os.path.join(source, ".ci", "run"), "--plan"),
            }
            for who, plan in plans.items():
                with self.subTest(who):
                    for folder, static in [(again, "ON"), (again + "-dynamic", "OFF")]:
                        self.assertEqual(plan.count(f"{folder} {cross['toolchain']} {static}"),
                                         1, plan)

    def test_a_malformed_row_is_named_by_its_line(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "platforms")
            write(path, "# a comment\nname toolchain programs packages\nlinux - static\n")
            result = run_command(["python3", os.path.join(SOURCE, "packaging", "table.py"),
                                  "--table", path, "builds"])
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, f"packaging/table.py: {path}:3: 3 fields where the "
                             "header names 4\n".encode())


class Packages(unittest.TestCase):
    """What the release reads off dpkg, on this machine: a package of two architectures, and
    what a link map took from where."""

    def test_a_package_of_two_architectures_is_each_architecture_s_own(self):
        if not installed("libc6-dev:arm64"):
            unavailable("needs libc6-dev:arm64, as packaging/platforms names it")
        native = notices.native()
        cases = [("libc6-dev", None, native), ("libc6-dev", "arm64", "arm64"),
                 ("libc6-dev:arm64", None, "arm64"), (f"libc6-dev:{native}", None, native)]
        for name, architecture, found in cases:
            with self.subTest(name=name, architecture=architecture):
                package = notices.named(name, architecture)
                self.assertEqual(package.architecture, found)
                self.assertEqual(package.relation_name(native), "libc6-dev" if found == native
                                 else f"libc6-dev:{found}")
                self.assertEqual(package.source, "glibc")

    def test_the_source_of_the_c_library_is_needed_for_its_code_not_its_start_up_files(self):
        # A link map that took members of the static C library needs the library's source
        # to go with the program; one that took only its start-up objects, as every program
        # that uses the system's libc.so.6 does, needs none.
        libc = subprocess.run(["c++", "-print-file-name=libc.a"], capture_output=True,
                              text=True, timeout=harness.TIMEOUT, check=True).stdout.strip()
        start = os.path.join(os.path.dirname(libc), "Scrt1.o")
        if not (os.path.isabs(libc) and os.path.exists(start)):
            unavailable("needs the static C library (Debian package libc6-dev)")
        version = notices.owners([libc])[libc].source_version
        with tempfile.TemporaryDirectory() as scratch:
            for name, text, needed in [
                    ("static", f"LOAD {start}\n {libc}(printf.o)\n", ("glibc-source", version)),
                    ("start-up only", f"LOAD {start}\nLOAD {libc.removesuffix('.a')}.so\n",
                     None)]:
                with self.subTest(name):
                    path = os.path.join(scratch, "map")
                    write(path, text)
                    linked = notices.linked(path)
                    self.assertEqual([one.name for one in linked], ["libc6-dev"])
                    package, files = next(iter(linked.items()))
                    self.assertEqual(notices.source_needed(package, files), needed)

    def test_a_package_that_is_not_installed_is_named(self):
        with self.assertRaisesRegex(notices.Unknown,
                                    "the Debian package libc6-dev:mips is not installed"):
            notices.named("libc6-dev:mips")


class PackingScripts(unittest.TestCase):
    """packaging/archive.cmake and packaging/notices.py, given what they cannot use: they
    say why, fail, and leave no file behind; and what a zip holds."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def archive(self, folder, archive, epoch):
        return run_command(["cmake", f"-DFOLDER={folder}", f"-DARCHIVE={archive}",
                            f"-DEPOCH={epoch}", "-P",
                            os.path.join(SOURCE, "packaging", "archive.cmake")],
                           timeout=harness.LONG_TIMEOUT)

    def test_archive_refuses_what_it_cannot_pack(self):
        good = os.path.join(self.scratch, "good")
        write(os.path.join(good, "file"), "packed\n")
        packed = os.path.join(self.scratch, "out.tar.gz")
        self.assertEqual(self.archive(good, packed, "1700000000").returncode, 0)
        before = read(packed)
        cases = [("a name of no archive", [good, os.path.join(self.scratch, "out.rar"),
                                           "1700000000"], b"ends in .tar.gz or .zip"),
                 ("a missing folder", [os.path.join(self.scratch, "none"), packed,
                                       "1700000000"], b"Cannot stat"),
                 ("a missing output folder", [good, os.path.join(self.scratch, "no", "a.zip"),
                                              "1700000000"], b"")]
        for name, args, said in cases:
            with self.subTest(name):
                result = self.archive(*args)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                # CMake folds its messages to its width.
                self.assertIn(said, b" ".join(result.stderr.split()))
                self.assertEqual(read(packed), before)
                self.assertEqual(sorted(os.listdir(self.scratch)), ["good", "out.tar.gz"])

    @needs("unzip")
    @needs("zip")
    @needs("strip-nondeterminism")
    def test_zips_unpack_to_the_same_times_in_every_time_zone(self):
        # Chatham Islands time is 13 hours and 45 minutes ahead of UTC in summer.
        folder = os.path.join(self.scratch, "packed")
        write(os.path.join(folder, "file"), "packed\n")
        packed = os.path.join(self.scratch, "packed.zip")
        epoch = 1700000000
        result = self.archive(folder, packed, epoch)
        self.assertEqual(result.returncode, 0, result.stderr)
        for zone in ["UTC", "Pacific/Chatham", "America/Los_Angeles"]:
            with self.subTest(zone), tempfile.TemporaryDirectory() as unpacked:
                subprocess.run(["unzip", "-q", packed, "-d", unpacked], check=True,
                               timeout=harness.TIMEOUT, env=dict(os.environ, TZ=zone))
                for name in ["packed", "packed/file"]:
                    self.assertEqual(os.stat(os.path.join(unpacked, name)).st_mtime, epoch, name)
        listed = output("unzip", "-Z", "-l", packed)
        self.assertRegex(listed, r"(?m)^drwxr-xr-x .* packed/$")
        self.assertRegex(listed, r"(?m)^-rw-r--r-- .* packed/file$")

    def notices(self, *args):
        result = run_command([os.path.join(SOURCE, "packaging", "notices.py"), *args])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rb"\Apackaging/notices.py: [^\n]+\n\Z")
        return result.stderr

    def test_notices_name_a_file_no_package_installed(self):
        stray = os.path.join(self.scratch, "stray.a")
        write(stray, "")
        link_map = os.path.join(self.scratch, "map")
        write(link_map, f"{stray}(member.o)\n")
        said = self.notices(link_map, "Linux", VERSION, os.path.join(self.scratch, "NOTICES"))
        self.assertIn(f"no Debian package installed {stray}".encode(), said)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["map", "stray.a"])

    def test_notices_refuse_a_link_map_they_cannot_read(self):
        out = os.path.join(self.scratch, "NOTICES")
        missing = os.path.join(self.scratch, "none.map")
        self.assertRegex(self.notices(missing, "Linux", VERSION, out),
                         rb"cannot read the link map .*none\.map")
        self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    harness.main()

"""What the release reads and writes, on the functions and small fixtures: the table of
platforms followed everywhere, dpkg's records of a multiarch machine, the source packages
fetched, and the packing scripts."""

import os
import shutil
import subprocess
import tempfile

import unittest

import harness
from harness import needs, output, release_files, run_command
from releases import (PLATFORMS, SOURCE, VERSION, clone, configure_builds, expected, lacking,
                      major_version, read, table, write)

# The release's own modules, found beside the table, as releases finds it.
import debian_packages
import records
import sources


class Plans(unittest.TestCase):
    """A platform added to the table is built by the release and by CI, and expected by this
    suite, with nothing else changed: here, a second name for an existing toolchain."""

    def test_a_new_row_is_followed_everywhere(self):
        cross = next(row for row in PLATFORMS if row["toolchain"] != "-")
        lacking([cross])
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
                "the release": output(os.path.join(source, "packaging", "release"), "--plan"),
                "CI": output("bash", os.path.join(source, ".ci", "run"), "--plan"),
            }
            for who, plan in plans.items():
                with self.subTest(who):
                    for folder, static in [(again, "ON"), (again + "-dynamic", "OFF")]:
                        self.assertEqual(plan.count(f"{folder} {cross['toolchain']} {static}"),
                                         1, plan)
            rows = [row for row in table.read(path) if row["name"] in (cross["name"], again)]
            info = configure_builds(table.builds(rows), os.path.join(scratch, "configured"))
            plan = expected(rows, info)
            # The two rows name the same files, which the release refuses to make twice.
            for name in [info[cross["name"]]["archive"],
                         release_files(cross["toolchain"], VERSION)[1]]:
                self.assertEqual(plan.artifacts.count(name), 2)
            self.assertEqual(plan.made_with[info[again]["archive"]][0],
                             f"g++-{major_version(info[again]['compiler'])}-{cross['toolchain']}")

    def test_a_malformed_row_is_named_by_its_line(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "platforms")
            write(path, "# a comment\nname toolchain programs packages\nlinux - static\n")
            result = run_command(["python3", os.path.join(SOURCE, "packaging", "table.py"),
                                  "--table", path, "builds"])
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, f"packaging/table.py: {path}:3: 3 fields where the "
                             "header names 4\n".encode())


# dpkg's record of a machine with the C library's development files installed for two
# architectures, as multiarch installs them: one name, two packages.
MULTIARCH_STATUS = """\
Package: base-files
Essential: yes
Status: install ok installed
Architecture: amd64
Version: 12.4

Package: build-essential
Status: deinstall ok config-files
Architecture: amd64
Version: 12.9

Package: libc6-dev
Status: install ok installed
Multi-Arch: same
Architecture: amd64
Source: glibc
Version: 2.36-9+deb12u15
Depends: libc6 (= 2.36-9+deb12u15), linux-libc-dev

Package: libc6-dev
Status: install ok installed
Multi-Arch: same
Architecture: arm64
Source: glibc
Version: 2.36-9+deb12u15
Depends: libc6 (= 2.36-9+deb12u15), linux-libc-dev

Package: libc6
Status: install ok installed
Multi-Arch: same
Architecture: amd64
Source: glibc
Version: 2.36-9+deb12u15

Package: libc6
Status: install ok installed
Multi-Arch: same
Architecture: arm64
Source: glibc
Version: 2.36-9+deb12u15

Package: linux-libc-dev
Status: install ok installed
Multi-Arch: same
Architecture: amd64
Source: linux
Version: 6.1.187-1
"""


class Records(unittest.TestCase):
    """What the release reads off dpkg's record of what is installed, and the package URLs
    it writes of it, on a machine with one package installed for two architectures."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.status = os.path.join(scratch.name, "status")
        write(self.status, MULTIARCH_STATUS)

    def test_a_package_of_two_architectures_is_each_architecture_s_own(self):
        cases = [("libc6-dev", None, "amd64"), ("libc6-dev", "arm64", "arm64"),
                 ("libc6-dev:arm64", None, "arm64"), ("libc6-dev:amd64", None, "amd64")]
        for name, architecture, found in cases:
            with self.subTest(name=name, architecture=architecture):
                package = debian_packages.named(name, architecture, status=self.status)
                self.assertEqual(package.architecture, found)
                self.assertEqual(records.purl(package),
                                 f"pkg:deb/debian/libc6-dev@2.36-9+deb12u15?arch={found}"
                                 "&distro=debian-12")
                self.assertEqual(records.purl(package, source=True),
                                 "pkg:deb/debian/glibc@2.36-9+deb12u15?arch=source"
                                 "&distro=debian-12")

    def test_a_foreign_package_s_closure_is_of_its_architecture(self):
        # Its dependencies are qualified where the foreign architecture has them, as
        # dpkg-genbuildinfo qualifies them; the essential packages are always there.
        cases = [(["libc6-dev"], ["base-files (= 12.4)", "libc6 (= 2.36-9+deb12u15)",
                                  "libc6-dev (= 2.36-9+deb12u15)",
                                  "linux-libc-dev (= 6.1.187-1)"]),
                 (["libc6-dev:arm64"], ["base-files (= 12.4)", "libc6:arm64 (= 2.36-9+deb12u15)",
                                        "libc6-dev:arm64 (= 2.36-9+deb12u15)",
                                        "linux-libc-dev (= 6.1.187-1)"])]
        for seeds, listed in cases:
            with self.subTest(seeds):
                self.assertEqual(debian_packages.closure(seeds, status=self.status), listed)

    def test_a_package_that_is_not_installed_is_named(self):
        with self.assertRaisesRegex(debian_packages.Unknown,
                                    "the Debian package libc6-dev:armhf is not installed"):
            debian_packages.named("libc6-dev:armhf", status=self.status)


class Sources(unittest.TestCase):
    """The source packages a release carries, fetched by apt from an archive of one source
    package, in a folder: the version it holds, and one it does not."""

    @needs("dpkg-scansources", "dpkg-dev")
    @needs("apt-get", "apt")
    def test_a_version_the_archive_holds_is_fetched_and_another_is_said_missing(self):
        with tempfile.TemporaryDirectory() as scratch:
            archive = os.path.join(scratch, "archive")
            tree = os.path.join(archive, "fixture-1.0")
            write(os.path.join(tree, "debian", "changelog"),
                  "fixture (1.0) unstable; urgency=medium\n\n  * A fixture.\n\n"
                  " -- heap-explorer tests <tests@heap-explorer.invalid>  "
                  "Mon, 21 Dec 2026 00:00:00 +0000\n")
            write(os.path.join(tree, "debian", "control"),
                  "Source: fixture\nMaintainer: heap-explorer tests <tests@heap-explorer.invalid>"
                  "\n\nPackage: fixture\nArchitecture: all\nDescription: a fixture\n .\n")
            write(os.path.join(tree, "debian", "source", "format"), "3.0 (native)\n")
            output("dpkg-source", "--build", "fixture-1.0", cwd=archive)
            write(os.path.join(archive, "Sources"), output("dpkg-scansources", ".", cwd=archive))
            found = sources.fetch(
                [("fixture", "1.0"), ("fixture", "2.0")], os.path.join(scratch, "cache"),
                entries=[{"Types": "deb-src", "URIs": f"file:{archive}", "Suites": "./",
                          "Trusted": "yes"}])
            self.assertEqual([os.path.basename(path) for path in found[("fixture", "1.0")]],
                             ["fixture_1.0.dsc", "fixture_1.0.tar.xz"])
            for path in found[("fixture", "1.0")]:
                self.assertEqual(read(path), read(os.path.join(archive, os.path.basename(path))))
            self.assertIsInstance(found[("fixture", "2.0")], sources.Unavailable)
            self.assertIn("Unable to find a source package for fixture",
                          str(found[("fixture", "2.0")]))


class PackingScripts(unittest.TestCase):
    """packaging/archive and packaging/libraries, given what they cannot use: one line that
    says why, a status of 1, and no file left behind."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def script(self, name, *args):
        result = run_command([os.path.join(SOURCE, "packaging", name), *args])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rf"\Apackaging/{name}: [^\n]+\n\Z".encode())
        return result

    def test_archive_refuses_what_it_cannot_pack(self):
        good = os.path.join(self.scratch, "good")
        write(os.path.join(good, "file"), "packed\n")
        odd = os.path.join(self.scratch, "odd")
        shutil.copytree(good, odd)
        os.symlink("file", os.path.join(odd, "link"))
        fifo = os.path.join(self.scratch, "fifo")
        shutil.copytree(good, fifo)
        os.mkfifo(os.path.join(fifo, "pipe"))
        output = os.path.join(self.scratch, "out.zip")
        epoch = "1700000000"
        subprocess.run([os.path.join(SOURCE, "packaging", "archive"), good, output, epoch],
                       check=True, timeout=60)
        before = read(output)
        cases = [("a symlink", [odd, output, epoch]), ("a fifo", [fifo, output, epoch]),
                 ("a missing folder", [os.path.join(self.scratch, "none"), output, epoch]),
                 ("an epoch before 1980", [good, output, "100"]),
                 ("an epoch that is no number", [good, output, "1_000000000"]),
                 ("a missing output folder", [good, os.path.join(self.scratch, "no", "a.zip"),
                                              epoch]),
                 ("an output inside the folder", [good, os.path.join(good, "a.zip"), epoch]),
                 ("no epoch", [good, output])]
        for name, args in cases:
            with self.subTest(name):
                self.script("archive", *args)
                self.assertEqual(read(output), before)
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 ["fifo", "good", "odd", "out.zip"])
                self.assertEqual(os.listdir(good), ["file"])

    @needs("unzip")
    def test_zips_unpack_to_the_same_times_in_every_time_zone(self):
        # Chatham Islands time is 13 hours and 45 minutes ahead of UTC in summer.
        folder = os.path.join(self.scratch, "packed")
        write(os.path.join(folder, "file"), "packed\n")
        archive = os.path.join(self.scratch, "packed.zip")
        epoch = 1700000000
        subprocess.run([os.path.join(SOURCE, "packaging", "archive"), folder, archive,
                        str(epoch)], check=True, timeout=60)
        for zone in ["UTC", "Pacific/Chatham", "America/Los_Angeles"]:
            with self.subTest(zone), tempfile.TemporaryDirectory() as unpacked:
                subprocess.run(["unzip", "-q", archive, "-d", unpacked], check=True, timeout=60,
                               env=dict(os.environ, TZ=zone))
                for name in ["packed", "packed/file"]:
                    self.assertEqual(os.stat(os.path.join(unpacked, name)).st_mtime, epoch, name)

    def test_libraries_names_a_file_no_package_installed(self):
        stray = os.path.join(self.scratch, "stray")
        write(stray, "")
        self.assertIn(b"no Debian package installed", self.script("libraries", "owner",
                                                                   stray).stderr)

    def test_libraries_refuses_a_link_map_it_cannot_read(self):
        notices = os.path.join(self.scratch, "NOTICES")
        missing = os.path.join(self.scratch, "none.map")
        said = self.script("libraries", "notices", missing, "Linux", VERSION, notices).stderr
        self.assertIn(b"cannot read the link map", said)
        self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    harness.main()

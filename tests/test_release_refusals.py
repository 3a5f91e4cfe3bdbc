"""What a release refuses before anything is built: each refusal says why, and changes
nothing."""

import os
import re
import stat
import subprocess
import unittest

import harness
from releases import (NAME, ReleaseCase, as_account, carried_source, commit_all, own_mounts,
                      path_without, release, write)


class Refusals(ReleaseCase, unittest.TestCase):
    """What is refused before anything is built: each says why, and changes nothing."""

    def test_help_and_bad_arguments(self):
        cases = [(["--help"], 0, b"Usage: packaging/release.py [--sign KEY] [DIR]"),
                 (["--bogus"], 2, b"unknown option --bogus"),
                 (["one", "two"], 2, b"one DIR at most"),
                 (["--sign"], 2, b"--sign needs a KEY")]
        for args, status, said in cases:
            with self.subTest(args=args):
                result = self.run_release(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(said, result.stdout + result.stderr)
                self.assert_left_as_it_was(os.path.join(self.source, "dist"), None)

    def test_folders_that_cannot_take_a_release(self):
        full = os.path.join(self.scratch, "full")
        write(os.path.join(full, "keep.txt"), "an earlier release\n")
        a_file = os.path.join(self.scratch, "a-file")
        write(a_file, "")
        cases = [(full, b"is not empty: remove it"), (a_file, b"is not a folder"),
                 (os.path.join(a_file, "out"), b"cannot create")]
        for out, said in cases:
            with self.subTest(out=out):
                result = self.run_release(out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, result.stderr)
        self.assert_left_as_it_was(full, ["keep.txt"])
        self.assertTrue(os.path.isfile(a_file))

    def test_missing_tools_are_named_with_their_packages(self):
        # dpkg-buildpackage builds the Debian packages; faketime dates dpkg's .buildinfo.
        out = os.path.join(self.scratch, "out")
        for tool, package in [("dpkg-buildpackage", "dpkg-dev"), ("faketime", "faketime")]:
            with self.subTest(tool):
                env = dict(self.env, PATH=path_without(
                    os.path.join(self.scratch, f"bin-without-{tool}"), tool))
                result = release(self.source, out, env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"\n  {tool} (Debian package {package})\n".encode(),
                              result.stderr)
                self.assert_left_as_it_was(out, None)

    def test_bad_source_date_epochs(self):
        # Into a DIR whose parents do not exist yet, and are not made.
        out = os.path.join(self.scratch, "new", "out")
        for epoch in ["abc", "1_000000000", "100", "1700000000.5", "9999999999", "-86400"]:
            with self.subTest(epoch=epoch):
                result = self.run_release(out, epoch=epoch)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"SOURCE_DATE_EPOCH is {epoch}, which is not".encode(),
                              result.stderr)
                self.assertFalse(os.path.lexists(os.path.join(self.scratch, "new")))

    def test_an_empty_folder_it_may_not_write_into(self):
        # Refused as an unwritable parent is, and left as it is. Root may write into any
        # folder: as root, the release is made by an account of no privilege.
        out = os.path.join(self.scratch, "read-only")
        os.makedirs(out)
        preexec, env = None, self.env
        if os.geteuid() == 0:
            preexec, env = as_account("nobody", self.scratch)
            env["TMPDIR"] = self.tmp
        os.chmod(out, 0o555)
        result = release(self.source, out, env=env, preexec=preexec)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"cannot write into {out}\n".encode(), result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o555)
        self.assert_left_as_it_was(out, [])

    def test_a_node_path_it_may_not_read(self):
        # Node passes over a folder of NODE_PATH that it may not read: the release names it,
        # rather than sending its maker to npm ci. Root may read any folder: as root, the
        # release is made by an account of no privilege.
        preexec, env = None, self.env
        if os.geteuid() == 0:
            preexec, env = as_account("nobody", self.scratch)
            env["TMPDIR"] = self.tmp
        private = os.path.join(self.scratch, "private")
        os.makedirs(os.path.join(private, "node_modules"))
        os.chmod(private, 0o700 if os.geteuid() == 0 else 0)
        self.addCleanup(os.chmod, private, 0o700)
        env["NODE_PATH"] = os.path.join(private, "node_modules")
        out = os.path.join(self.scratch, "out")
        result = release(self.source, out, env=env, preexec=preexec)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"\n  @cyclonedx/cyclonedx-library (NODE_PATH names {private}/node_modules"
                      ", which this account cannot read)\n".encode(), result.stderr)
        self.assert_left_as_it_was(out, None)

    def test_a_mount_point(self):
        # A finished release is renamed onto DIR, which cannot be done to a mount point: it
        # is refused before anything is built. The mount is made in a mount namespace of the
        # suite's own.
        own_mounts(self)
        out = os.path.join(self.scratch, "mounted")
        os.makedirs(out)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", out], timeout=harness.TIMEOUT, check=True)
        self.addCleanup(subprocess.run, ["umount", out], timeout=harness.TIMEOUT, check=True)
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{out} is a mount point".encode(), result.stderr)
        self.assert_left_as_it_was(out, [])

    def test_a_row_whose_packages_are_not_installed(self):
        # Named among what the release misses, with what adds the architecture.
        with open(os.path.join(self.source, "packaging", "platforms"), "a",
                  encoding="utf-8") as rows:
            rows.write("mips mips-linux-gnu static g++-mips-linux-gnu,libc6-dev:mips\n")
        commit_all(self.source, "A row of packages not installed")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"\n  g++-mips-linux-gnu (Debian package)\n  libc6-dev:mips (Debian "
                      b"package; first: dpkg --add-architecture mips)\n", result.stderr)
        self.assert_left_as_it_was(out, None)

    def test_no_release_without_the_source_of_its_lgpl_code(self):
        # With an apt that knows no package, and a cache without the source, the static
        # program's C library has no source to go with it: nothing is released, and the
        # release says which program, which package at which version, and how to supply it.
        apt = os.path.join(self.scratch, "apt")
        for folder in ["lists/partial", "cache/archives/partial", "sources"]:
            os.makedirs(os.path.join(apt, folder))
        write(os.path.join(apt, "apt.conf"),
              f'Dir::State::Lists "{apt}/lists";\nDir::Cache "{apt}/cache";\n'
              f'Dir::Etc::SourceList "{apt}/none.list";\nDir::Etc::SourceParts "{apt}/none";\n')
        out = os.path.join(self.scratch, "out")
        env = dict(self.env, APT_CONFIG=os.path.join(apt, "apt.conf"),
                   HEAP_EXPLORER_SOURCE_CACHE=os.path.join(apt, "sources"))
        result = release(self.source, out, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr.decode(), rf"cannot carry the source of the LGPL code in "
                         rf"{re.escape(NAME)}-Linux-x86_64\.tar\.gz: it is Debian's glibc-source "
                         rf"{re.escape(carried_source().split('_')[1])}, and apt-get download "
                         r"says:\n  E: .*\nSupply glibc-source_.*_all\.deb .* by putting it "
                         rf"into {re.escape(os.path.join(apt, 'sources'))}")
        self.assertEqual(os.listdir(os.path.join(apt, "sources")), [])
        self.assert_left_as_it_was(out, None)

    def test_uncommitted_changes(self):
        with open(os.path.join(self.source, "main.cpp"), "a", encoding="ascii") as source:
            source.write("// not committed\n")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, rb"changes that are not committed.*\n M main\.cpp\n")
        self.assert_left_as_it_was(out, None)


if __name__ == "__main__":
    harness.main()

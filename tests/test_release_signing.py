"""A signed release, which its users verify with gpgv, and the keys it refuses."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import run_command
from releases import (MADE, MADE_DIST, PLATFORMS, SOURCE, ReleaseCase, lacking, read,
                      signing_key, signing_tools)


class Verified(unittest.TestCase):
    """The release that the suites read, signed with their key, as its users verify it."""

    def test_the_documented_verification_passes_and_a_changed_byte_fails_it(self):
        # As docs/releases.md gives it, each command run in a folder of the release's files
        # with the key's public part beside them: all pass; with a byte of SHA256SUMS
        # changed, gpgv, the second, fails.
        lacking(PLATFORMS)
        signing_tools()
        with open(os.path.join(SOURCE, "docs", "releases.md"), encoding="utf-8") as document:
            section = document.read().partition("\nTo verify a signed release")[2]
        commands = [line[4:] for line in section.partition("\n\nTo ")[0].splitlines()
                    if line.startswith("    ")]
        self.assertEqual(len(commands), 3, commands)
        sums = read(os.path.join(MADE_DIST, "SHA256SUMS"))
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        for what, changed, statuses in [("as released", sums, [0, 0, 0]),
                                        ("with a byte changed",
                                         sums[:10] + bytes([sums[10] ^ 1]) + sums[11:], [0, 1])]:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=scratch.name)
                for name in os.listdir(MADE_DIST):
                    os.symlink(os.path.join(MADE_DIST, name), os.path.join(folder, name))
                shutil.copy(os.path.join(MADE, "heap-explorer.asc"), folder)
                os.remove(os.path.join(folder, "SHA256SUMS"))
                with open(os.path.join(folder, "SHA256SUMS"), "wb") as copy:
                    copy.write(changed)
                said = [run_command(["bash", "-c", command], cwd=folder)
                        for command in commands[:len(statuses)]]
                self.assertEqual([one.returncode for one in said], statuses,
                                 [one.stderr for one in said])


class Refused(ReleaseCase, unittest.TestCase):
    """Keys that cannot sign, refused before anything is built."""

    def setUp(self):
        super().setUp()
        self.env["GNUPGHOME"] = os.path.join(self.scratch, "gnupg")
        signing_key(self, self.env)

    def test_a_key_that_cannot_sign_is_refused_before_building(self):
        # A key that only certifies: gpg finds it, but cannot sign with it.
        signing_key(self, self.env, "certifier <certifier@heap-explorer.invalid>", "cert")
        out = os.path.join(self.scratch, "out")
        result = self.run_release("--sign", "certifier@heap-explorer.invalid", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rb"packaging/release.py: cannot sign with the key "
                         rb"[0-9A-F]{40}; gpg says:\n(  .*\n)*  .*Unusable secret key")
        self.assertNotIn(b"failed (the end of its output is above)", result.stderr)
        self.assert_left_as_it_was(out, None)

    def test_a_key_it_does_not_have_is_refused_before_building(self):
        out = os.path.join(self.scratch, "out")
        result = self.run_release("--sign", "nobody@heap-explorer.invalid", out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot sign: gpg has no secret key nobody@heap-explorer.invalid\n",
                      result.stderr)
        self.assert_left_as_it_was(out, None)


if __name__ == "__main__":
    harness.main()

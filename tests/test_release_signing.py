"""A signed release, which its users verify with gpgv, and the keys it refuses."""

import os
import tempfile
import unittest

import harness
from harness import run_command
from releases import (MADE, MADE_DIST, PLATFORMS, ReleaseCase, lacking, read, signing_key,
                      signing_tools)


class Verified(unittest.TestCase):
    """The release that the suites read, signed with their key, as its users verify it."""

    def test_the_release_verifies_and_a_changed_byte_does_not(self):
        lacking(PLATFORMS)
        signing_tools()
        sums = read(os.path.join(MADE_DIST, "SHA256SUMS"))
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        changed = os.path.join(scratch.name, "SHA256SUMS")
        with open(changed, "wb") as copy:
            copy.write(sums[:10] + bytes([sums[10] ^ 1]) + sums[11:])
        for what, path, status in [("as released", os.path.join(MADE_DIST, "SHA256SUMS"), 0),
                                   ("with a byte changed", changed, 1)]:
            with self.subTest(what):
                verified = run_command(["gpgv", "--keyring", os.path.join(MADE, "key.gpg"),
                                        os.path.join(MADE_DIST, "SHA256SUMS.asc"), path])
                self.assertEqual(verified.returncode, status, verified.stderr)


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

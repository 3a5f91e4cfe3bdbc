"""A signed release, which its users verify with gpgv, and the keys it refuses."""

import os
import re
import shutil
import subprocess
import unittest

import harness
from harness import (output, run_command, unavailable)
from releases import (NATIVE, ReleaseCase, read, release_names)


class Signing(ReleaseCase, unittest.TestCase):
    """A release signed with a key of gpg's keyring, which its users verify with gpgv."""

    def setUp(self):
        super().setUp()
        if not (shutil.which("gpg") and shutil.which("gpgv")):
            unavailable("needs gpg and gpgv (Debian packages gnupg and gpgv)")
        # A throwaway key without a passphrase, in a keyring of the test's own, whose agent
        # ends with the test.
        self.env["GNUPGHOME"] = os.path.join(self.scratch, "gnupg")
        os.mkdir(self.env["GNUPGHOME"], 0o700)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=self.env,
                        timeout=harness.TIMEOUT, check=False)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                        "heap-explorer tests <tests@heap-explorer.invalid>", "ed25519", "sign",
                        "never"], env=self.env, timeout=harness.TIMEOUT, check=True,
                       capture_output=True)
        listed = output("gpg", "--batch", "--with-colons", "--list-secret-keys", env=self.env)
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.MULTILINE).group(1)

    def test_a_signed_release_verifies_and_a_changed_byte_does_not(self):
        out = os.path.join(self.scratch, "out")
        result = self.run_release("--sign", "tests@heap-explorer.invalid", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"SHA256SUMS is signed, in SHA256SUMS.asc, by the key {self.fingerprint}"
                      .encode(), result.stdout)
        self.assertEqual(sorted(os.listdir(out)),
                         sorted(release_names(NATIVE) + ["SHA256SUMS.asc"]))
        keyring = os.path.join(self.scratch, "keyring.gpg")
        with open(keyring, "wb") as exported:
            exported.write(subprocess.run(["gpg", "--export", self.fingerprint], env=self.env,
                                          timeout=harness.TIMEOUT, check=True,
                                          capture_output=True).stdout)
        sums = read(os.path.join(out, "SHA256SUMS"))
        changed = os.path.join(self.scratch, "SHA256SUMS")
        with open(changed, "wb") as copy:
            copy.write(sums[:10] + bytes([sums[10] ^ 1]) + sums[11:])
        for what, path, status in [("as released", os.path.join(out, "SHA256SUMS"), 0),
                                   ("with a byte changed", changed, 1)]:
            with self.subTest(what):
                verified = run_command(["gpgv", "--keyring", keyring,
                                        os.path.join(out, "SHA256SUMS.asc"), path])
                self.assertEqual(verified.returncode, status, verified.stderr)

    def test_a_key_that_cannot_sign_is_refused_before_building(self):
        # A key that only certifies: gpg finds it, but cannot sign with it.
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                        "certifier <certifier@heap-explorer.invalid>", "ed25519", "cert",
                        "never"], env=self.env, timeout=harness.TIMEOUT, check=True,
                       capture_output=True)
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

"""What was built: linked as configured, hardened, and, when static, self-contained."""

import os
import re
import shutil
import tempfile
import unittest

from harness import PROGRAM, Installed, is_on, linked_libraries, readelf

STATIC = is_on(os.environ["HEAP_EXPLORER_STATIC"])
# The program's compiled code, before the C and C++ libraries are linked in beside it.
OBJECT = os.environ["HEAP_EXPLORER_OBJECT"]


def segment_flags(name):
    """The flags of the program header of the given type, or None without one."""
    match = re.search(rf"^\s*{name}\s+(?:\S+\s+){{5}}(R?\s?W?\s?E?)\s+0x", readelf(
        PROGRAM, "--program-headers"), re.MULTILINE)
    return match and match.group(1).replace(" ", "")


class Linking(Installed):
    def test_linked_as_configured(self):
        needed = linked_libraries(PROGRAM)
        if STATIC:
            self.assertEqual(needed, [])
            self.assertIsNone(segment_flags("INTERP"))
        else:
            self.assertIn("libc.so.6", needed)
            self.assertIsNotNone(segment_flags("INTERP"))

    @unittest.skipUnless(STATIC, "a dynamically linked program needs its libraries beside it")
    @unittest.skipUnless(os.geteuid() == 0, "chroot needs root")
    def test_runs_alone_in_an_empty_root(self):
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(PROGRAM, os.path.join(root, "heap-explorer"))
            self.assert_answers("/heap-explorer",
                                preexec_fn=lambda: (os.chroot(root), os.chdir("/")))


class Hardening(unittest.TestCase):
    def test_position_independent(self):
        self.assertRegex(readelf(PROGRAM, "--file-header"), r"Type:\s+DYN ")
        self.assertRegex(readelf(PROGRAM, "--dynamic"), r"\(FLAGS_1\)\s+Flags:.* PIE")

    def test_full_relro(self):
        self.assertEqual(segment_flags("GNU_RELRO"), "R")
        self.assertRegex(readelf(PROGRAM, "--dynamic"), r"\(FLAGS\)\s+.*BIND_NOW")

    def test_stack_not_executable(self):
        self.assertEqual(segment_flags("GNU_STACK"), "RW")

    def test_stack_protector(self):
        # The libraries may bring their own guard; this asks of the program's own code.
        symbols = readelf(OBJECT, "--syms")
        self.assertRegex(symbols, r"\sUND\s+__stack_chk_fail\b")


if __name__ == "__main__":
    unittest.main()

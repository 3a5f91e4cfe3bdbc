"""What was built: linked as configured, hardened, and, when static, self-contained."""

import json
import os
import re
import shutil
import tempfile
import unittest

import harness
from harness import (EMULATOR, PROGRAM, WASI, WINDOWS, Installed, is_on,
                     linked_libraries, linux_only, not_under_node, output, pe_header, readelf,
                     unavailable, wasm_interface)

STATIC = is_on(harness.setting("HEAP_EXPLORER_STATIC"))
# What configuring chose to link: static-pie, static (a plain static program, at a fixed
# address, where the C library cannot start a static PIE), shared-libc (a PIE with GCC's
# libraries built in, that uses the system's C library) or dynamic.
LINK = harness.setting("HEAP_EXPLORER_LINK")
# The program's compiled code, before the C and C++ libraries are linked in beside it.
OBJECT = harness.setting("HEAP_EXPLORER_OBJECT")
# The toolchain's own tools, which read its object files and programs.
NM = harness.setting("NM")
OBJDUMP = harness.setting("OBJDUMP")
# What every Windows installation has; a static program needs nothing else.
WINDOWS_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll"}
# The WASI calls that the page's and the Node runner's host answers; the module may need
# no other import.
WASI_CALLS = {"fd_read", "fd_write", "fd_fdstat_get", "fd_seek", "fd_close", "environ_get",
              "environ_sizes_get", "proc_exit"}
# What a host calls to stop the module in a read and to resume it, which only the page's copy
# of the module has, and where it finds Asyncify's data buffer to save the calls in.
ASYNCIFY = {"asyncify_start_unwind", "asyncify_stop_unwind", "asyncify_start_rewind",
            "asyncify_stop_rewind", "asyncify_get_state"}
ASYNCIFY_DATA = {"heapExplorerAsyncifyData", "heapExplorerAsyncifyDataSize"}


def segment_flags(name):
    """The flags of the program header of the given type, or None without one."""
    match = re.search(rf"^\s*{name}\s+(?:\S+\s+){{5}}(R?\s?W?\s?E?)\s+0x", readelf(
        PROGRAM, "--program-headers"), re.MULTILINE)
    return match and match.group(1).replace(" ", "")


def imported_dlls(program):
    """The DLLs that a Windows program imports from, in lower case."""
    dump = output(OBJDUMP, "--private-headers", program)
    return {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", dump, re.MULTILINE)}


class Linking(Installed):
    def test_linked_as_configured(self):
        if WASI:
            for module, pausing in [(PROGRAM, set()),
                                    (os.environ["HEAP_EXPLORER_PAUSABLE"], ASYNCIFY)]:
                with self.subTest(module):
                    imports, exports = wasm_interface(module)
                    self.assertEqual({module for module, _ in imports},
                                     {"wasi_snapshot_preview1"})
                    self.assertLessEqual({name for _, name in imports}, WASI_CALLS)
                    self.assertEqual({"_start", "memory", *ASYNCIFY_DATA, *pausing}, exports)
            return
        if WINDOWS:
            imported = imported_dlls(PROGRAM)
            if STATIC:
                self.assertLessEqual(imported, WINDOWS_DLLS)
            else:
                self.assertIn("libstdc++-6.dll", imported)
            return
        needed = linked_libraries(PROGRAM)
        kind = re.search(r"Type:\s+(\w+)", readelf(PROGRAM, "--file-header")).group(1)
        if LINK == "dynamic":
            self.assertIn("libc.so.6", needed)
            self.assertIsNotNone(segment_flags("INTERP"))
        elif LINK == "shared-libc":
            self.assertEqual({re.sub(r"^ld-linux.*", "ld-linux", one) for one in needed},
                             {"libc.so.6", "ld-linux"})
            self.assertIsNotNone(segment_flags("INTERP"))
        else:
            self.assertEqual(needed, [])
            self.assertIsNone(segment_flags("INTERP"))
        self.assertEqual(kind, "EXEC" if LINK == "static" else "DYN")
        self.assertEqual(segment_flags("DYNAMIC") is None, LINK == "static")

    @linux_only("chroot")
    @not_under_node("an empty root has no Node to run the module; the next test runs it alone")
    @unittest.skipUnless(STATIC, "a dynamically linked program needs its libraries beside it")
    @unittest.skipUnless(os.geteuid() == 0, "chroot needs root")
    def test_runs_alone_in_an_empty_root(self):
        # Another processor's program runs there under its emulator, itself a static
        # program (Debian's qemu-user-static), copied in beside it. A program that uses the
        # system's C library has that library alone beside it, where its emulator finds it.
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(PROGRAM, os.path.join(root, "heap-explorer"))
            emulator = []
            if EMULATOR:
                found = shutil.which(EMULATOR[0])
                if not found:
                    unavailable(f"needs {EMULATOR[0]} (Debian package qemu-user-static)")
                shutil.copy(found, os.path.join(root, EMULATOR[0]))
                emulator = ["/" + EMULATOR[0], *EMULATOR[1:]]
            if LINK == "shared-libc":
                prefix = EMULATOR[EMULATOR.index("-L") + 1] if "-L" in EMULATOR else "/"
                for library in linked_libraries(PROGRAM):
                    found = os.path.join(prefix, "lib", library)
                    os.makedirs(os.path.dirname(root + found), exist_ok=True)
                    shutil.copy(found, root + found)
            self.assert_answers("/heap-explorer", emulator=emulator,
                                preexec_fn=lambda: (os.chroot(root), os.chdir("/")))

    @unittest.skipUnless(WINDOWS or WASI, "the chroot test shows this for Linux")
    @unittest.skipUnless(STATIC, "a dynamically linked program needs its DLLs beside it")
    def test_runs_alone_in_an_empty_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, os.path.basename(PROGRAM))
            shutil.copy(PROGRAM, program)
            self.assert_answers(program)


@unittest.skipIf(WINDOWS or WASI, "an ELF program")
class ElfHardening(unittest.TestCase):
    @unittest.skipIf(LINK == "static", "this toolchain's C library cannot start a static PIE")
    def test_position_independent(self):
        self.assertRegex(readelf(PROGRAM, "--file-header"), r"Type:\s+DYN ")
        self.assertRegex(readelf(PROGRAM, "--dynamic"), r"\(FLAGS_1\)\s+Flags:.* PIE")

    def test_relro(self):
        self.assertEqual(segment_flags("GNU_RELRO"), "R")

    @unittest.skipIf(LINK == "static", "a program at a fixed address binds nothing at start")
    def test_immediate_binding(self):
        self.assertRegex(readelf(PROGRAM, "--dynamic"), r"\(FLAGS\)\s+.*BIND_NOW")

    def test_stack_not_executable(self):
        self.assertEqual(segment_flags("GNU_STACK"), "RW")


@unittest.skipUnless(WINDOWS, "a Windows program")
class PeHardening(unittest.TestCase):
    def test_console_program_without_time_stamp(self):
        timestamp, subsystem, _ = pe_header(PROGRAM)
        self.assertEqual(subsystem, 3)  # the Windows console
        self.assertEqual(timestamp, 0)

    def test_aslr_with_high_entropy_and_dep(self):
        _, _, characteristics = pe_header(PROGRAM)
        high_entropy_va, dynamic_base, nx_compat = 0x20, 0x40, 0x100
        for flag in (high_entropy_va, dynamic_base, nx_compat):
            self.assertTrue(characteristics & flag, hex(flag))


class StackProtector(unittest.TestCase):
    @unittest.skipIf(WASI, "a WebAssembly module keeps its return addresses out of its memory")
    def test_stack_protector(self):
        # The libraries may bring their own guard; this asks of the program's own code.
        self.assertRegex(output(NM, "--undefined-only", OBJECT), r"\bU __stack_chk_fail\b")


@unittest.skipIf(EMULATOR or WINDOWS or WASI, "configures a build for this machine")
class Fortification(unittest.TestCase):
    """The level a distribution's flags ask for is kept; without one, it is 2."""

    # CXXFLAGS when configuring, and the levels the program's code is then compiled with
    CASES = [("", ["2"]), ("-O2 -D_FORTIFY_SOURCE=3", ["3"])]

    def test_the_level_asked_for(self):
        for flags, levels in self.CASES:
            with self.subTest(flags=flags), tempfile.TemporaryDirectory() as folder:
                env = dict(os.environ, CXXFLAGS=flags)
                env.pop("CXX", None)
                output(harness.setting("CMAKE"), "-S", harness.setting("SOURCE_DIR"), "-B",
                       folder, "-DBUILD_TESTING=OFF", env=env, timeout=harness.LONG_TIMEOUT)
                with open(os.path.join(folder, "compile_commands.json"),
                          encoding="utf-8") as commands:
                    command = next(one["command"] for one in json.load(commands)
                                   if one["file"].endswith("main.cpp"))
                self.assertEqual(re.findall(r"-D_FORTIFY_SOURCE=(\d)", command), levels)
                self.assertNotIn("-U_FORTIFY_SOURCE", command)


if __name__ == "__main__":
    harness.main()

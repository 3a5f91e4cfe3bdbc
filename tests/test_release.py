"""A whole release, made once for every case: the same bytes whoever makes it and from
wherever, each file usable, and each record read by the tools that read such records."""

import base64
import concurrent.futures
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

import harness
from harness import (PAGE_FILES, Installed, linked_libraries, needs, output, run_command,
                     unavailable, wasm_interface)
from releases import (BUILD_ENVIRONMENT, DEBIAN_NAME, KEY, MADE, MADE_DIST, NAME, NODE_MODULES,
                      PLATFORMS, RELEASE_TIMEOUT, SBOM, SOURCE, SOURCE_TARBALL, VERSION,
                      as_account, buildinfo_fields, carried_source, clone, dpkg_show, git,
                      lacking, npm_copy, path_without, read, release, release_files,
                      release_names, released, signing_key, source_files, table, top_folder,
                      write)

# What the bill of materials is checked with, by npm's CycloneDX tools.
BOM_CHECKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bom-checks.js")
# What each system's archive holds, under its top folder: its program, its documents, its
# README, and how input ends there.
LINUX_DOCUMENTS = ["share/doc/heap-explorer/LICENSE", "share/doc/heap-explorer/NOTICES",
                   "share/doc/heap-explorer/README", "share/man/man1/heap-explorer.1.gz"]
CONTENTS = {
    "Linux": ("bin/heap-explorer", LINUX_DOCUMENTS, "share/doc/heap-explorer/README", "Ctrl-D"),
    "Windows": ("heap-explorer.exe", ["LICENSE.txt", "NOTICES.txt", "README.txt"], "README.txt",
                "Ctrl-Z, then Enter"),
    "WASI": ("heap-explorer.wasm", ["LICENSE", "NOTICES", "README", *PAGE_FILES], "README", "Ctrl-D"),
}


def system_of(archive):
    """The system an archive's program is for, as its name says."""
    return "Windows" if "-Windows-" in archive else "WASI" if archive.endswith("-web.zip") \
        else "Linux"


def archives():
    """Each platform's archive, by name: its system and what runs its program here."""
    return {release_files(row["toolchain"], VERSION)[0]: (
        system_of(release_files(row["toolchain"], VERSION)[0]),
        table.toolchain(None if row["toolchain"] == "-" else row["toolchain"])["emulator"])
        for row in PLATFORMS}


def debian_packages():
    """Each platform's Debian package, by its architecture: its name and what runs it here."""
    found = {}
    for row in PLATFORMS:
        if "dynamic" in row["programs"]:
            said = table.toolchain(None if row["toolchain"] == "-" else row["toolchain"])
            found[said["architecture"]] = (release_files(row["toolchain"], VERSION)[1],
                                           said["emulator"])
    return found


class Made(unittest.TestCase):
    """The release of every platform that the other cases read, made once, of a fresh clone,
    and signed with the suites' key."""

    def test_a_signed_release_names_each_file_as_promised(self):
        lacking(PLATFORMS)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        source = os.path.join(scratch.name, "source")
        clone(source)
        env = dict(os.environ, GNUPGHOME=os.path.join(scratch.name, "gnupg"))
        fingerprint = signing_key(self, env)
        shutil.rmtree(MADE, ignore_errors=True)
        os.makedirs(MADE)
        result = release(source, "--sign", KEY, MADE_DIST, env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(f"SHA256SUMS is signed, in SHA256SUMS.asc, by the key {fingerprint}\n"
                      .encode(), result.stdout)
        self.assertEqual(sorted(os.listdir(MADE_DIST)),
                         sorted(release_names(PLATFORMS) + ["SHA256SUMS.asc"]))
        write(os.path.join(MADE, "commit"), git("rev-parse", "HEAD", cwd=source).decode())
        # Its public part, as docs/releases.md says to give it to those who verify.
        write(os.path.join(MADE, "heap-explorer.asc"),
              output("gpg", "--armor", "--export", fingerprint, env=env))


class Twin(unittest.TestCase):
    """The same bytes made apart, varied in all that another maker may vary: from the
    release's own source tarball, unpacked elsewhere under umask 077, without git, with an
    earlier release left in its dist, by an account of no privilege where this one has
    them, with its own HOME, under umask 002 and in a far time zone."""

    @classmethod
    def setUpClass(cls):
        lacking(PLATFORMS)
        cls.scratch = tempfile.TemporaryDirectory()
        os.chmod(cls.scratch.name, 0o755)  # for the unprivileged account
        home = os.path.join(cls.scratch.name, "home")
        folder = os.path.join(home, "elsewhere")
        os.makedirs(folder)
        # Unpacked under umask 077, which takes every mode's group and other bits away.
        subprocess.run(["tar", "--no-same-permissions", "-xzf",
                        os.path.join(MADE_DIST, SOURCE_TARBALL), "-C", folder],
                       preexec_fn=lambda: os.umask(0o077), check=True,
                       timeout=harness.LONG_TIMEOUT)
        cls.source = os.path.join(folder, NAME)
        shutil.copytree(MADE_DIST, os.path.join(cls.source, "dist"))
        preexec, env = None, dict(os.environ, PATH=path_without(
            os.path.join(home, "bin-without-git"), "git"))
        if os.geteuid() == 0:
            # What it needs of the sources' npm packages, where it may read them.
            node_path = npm_copy(home)
            preexec, env = as_account("nobody", home, env)
            env["NODE_PATH"] = node_path
        # In a time zone 13 hours and 45 minutes ahead of UTC in summer.
        env["TZ"] = "Pacific/Chatham"
        cls.out = os.path.join(home, "out")
        released(cls.source, cls.out, umask=0o002, preexec=preexec, env=env)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_same_bytes_from_another_maker(self):
        self.assertFalse(os.path.exists(os.path.join(self.source, ".git")))
        self.assertEqual(sorted(os.listdir(self.out)), release_names(PLATFORMS))
        self.assertEqual(read(os.path.join(self.out, "SHA256SUMS")),
                         read(os.path.join(MADE_DIST, "SHA256SUMS")))
        check = run_command(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.out)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class Release(Installed):
    """The release made once, each file read by the tools that read it."""

    @classmethod
    def setUpClass(cls):
        lacking(PLATFORMS)
        cls.scratch = tempfile.TemporaryDirectory()
        cls.dist = MADE_DIST
        with open(os.path.join(MADE, "commit"), encoding="ascii") as commit:
            cls.commit = commit.read().strip()
        cls.archives = archives()
        cls.unpacked = os.path.join(cls.scratch.name, "unpacked")
        os.makedirs(cls.unpacked)
        for name in [SOURCE_TARBALL, *cls.archives]:
            if name.endswith(".tar.gz"):
                with tarfile.open(os.path.join(cls.dist, name)) as tarball:
                    tarball.extractall(cls.unpacked)
            else:
                with zipfile.ZipFile(os.path.join(cls.dist, name)) as archive:
                    archive.extractall(cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def artifact(self, name):
        return os.path.join(self.dist, name)

    def notices(self):
        """Each static program's archive, by name, and its notices, as text."""
        found = {}
        for name, (system, _) in self.archives.items():
            path = next(document for document in CONTENTS[system][1]
                        if os.path.basename(document).startswith("NOTICES"))
            with open(os.path.join(self.unpacked, top_folder(name), path),
                      encoding="utf-8") as text:
                found[name] = text.read()
        return found

    def epoch(self):
        """The release's time stamp, as its source tarball records it."""
        with open(os.path.join(self.unpacked, NAME, "packaging", "source-date-epoch"),
                  encoding="ascii") as stamp:
            return int(stamp.read())

    def assert_members(self, members, top):
        """Checks an archive's members: its top folder first, then sorted, all owned by root
        and dated at the release's time."""
        epoch = self.epoch()
        names = [member.name for member in members]
        self.assertEqual(names[0], top)
        self.assertTrue(members[0].isdir())
        self.assertEqual(names, sorted(names, key=lambda name: name.split("/")))
        for member in members:
            self.assertEqual((member.uid, member.gid), (0, 0), member.name)
            self.assertEqual(member.mtime, epoch, member.name)
            self.assertIn(member.mode, (0o755, 0o644), member.name)

    def test_source_tarball_is_the_tree_git_tracks(self):
        with tarfile.open(self.artifact(SOURCE_TARBALL)) as tarball:
            members = tarball.getmembers()
        self.assert_members(members, NAME)
        files = sorted(member.name for member in members if member.isfile())
        tracked = {f"{NAME}/{name}" for name in source_files()
                   if os.path.exists(os.path.join(SOURCE, name))}
        stamps = {f"{NAME}/packaging/{name}"
                  for name in ("source-commit", "source-date-epoch", "source-files")}
        self.assertEqual(files, sorted(tracked | stamps))
        # The tarball lists its own files, and names the commit it was made from.
        unpacked = os.path.join(self.unpacked, NAME, "packaging")
        with open(os.path.join(unpacked, "source-files"), encoding="utf-8") as listed:
            self.assertEqual(sorted(f"{NAME}/{name}" for name in listed.read().splitlines()),
                             files)
        with open(os.path.join(unpacked, "source-commit"), encoding="ascii") as commit:
            self.assertEqual(commit.read().strip(), self.commit)
        # It is the Debian source package's upstream tarball too.
        self.assertEqual(read(self.artifact(f"heap-explorer_{VERSION}.orig.tar.gz")),
                         read(self.artifact(SOURCE_TARBALL)))

    def test_program_archives(self):
        for name, (system, emulator) in self.archives.items():
            program, documents, readme, end_of_input = CONTENTS[system]
            top = top_folder(name)
            with self.subTest(name):
                if name.endswith(".zip"):
                    with zipfile.ZipFile(self.artifact(name)) as packed:
                        entries = packed.infolist()
                    names = [entry.filename.rstrip("/") for entry in entries]
                    self.assertEqual(names[0], top)
                    self.assertEqual(names, sorted(names))
                    # The time, in UTC, in Info-ZIP's extended timestamp, and owners, root.
                    stamped = struct.pack("<HHBI", 0x5455, 5, 3, self.epoch())[:9]
                    for entry in entries:
                        self.assertIn(stamped, entry.extra, entry.filename)
                    files = sorted(entry.filename for entry in entries if not entry.is_dir())
                else:
                    with tarfile.open(self.artifact(name)) as tarball:
                        members = tarball.getmembers()
                    self.assert_members(members, top)
                    files = sorted(member.name for member in members if member.isfile())
                self.assertEqual(files, sorted(f"{top}/{path}"
                                               for path in [program, *documents]))
                self.assert_answers(os.path.join(self.unpacked, top, program),
                                    emulator=emulator, windows=system == "Windows")
                text = read(os.path.join(self.unpacked, top, readme))
                self.assertIn(end_of_input.encode(), text)
                self.assertNotIn(b"ctest", text)  # the developers' README is not for users

    def test_the_module_on_its_own_and_in_the_page(self):
        # The web zip carries the release's module beside the page, whose own copy is the
        # same link made to wait in its reads: the same imports, and Asyncify's exports more.
        for row in PLATFORMS:
            web, _, beside = release_files(row["toolchain"], VERSION)
            modules = [one for one in beside if one.endswith(".wasm")]
            for name in modules:
                with self.subTest(name):
                    module = read(self.artifact(name))
                    page = os.path.join(self.unpacked, top_folder(web))
                    self.assertEqual(read(os.path.join(page, "heap-explorer.wasm")), module)
                    # Its notices travel beside it, the same as the page's.
                    notices = read(self.artifact(name.removesuffix(".wasm") + "-NOTICES.txt"))
                    self.assertEqual(notices, read(os.path.join(page, "NOTICES")))
                    self.assertIn(b"wasi-libc", notices)
                    script = read(os.path.join(page, "heap-explorer.wasm.js")).decode("ascii")
                    pausable = os.path.join(self.unpacked, "page-module.wasm")
                    with open(pausable, "wb") as out:
                        out.write(base64.b64decode(script[script.index('"') + 1:
                                                          script.rindex('"')]))
                    imports, exports = wasm_interface(self.artifact(name))
                    page_imports, page_exports = wasm_interface(pausable)
                    self.assertEqual({module for module, _ in imports}, {"wasi_snapshot_preview1"})
                    self.assertEqual(page_imports, imports)
                    self.assertLess(exports, page_exports)
                    self.assertEqual({export[:len("asyncify_")]
                                      for export in page_exports - exports}, {"asyncify_"})

    def test_cpack_makes_the_same_archive(self):
        # From the build folder of these tests, made of the same sources, dated as the release,
        # where it was configured with no flags of its own, as the release's builds are.
        build = os.environ["BUILD_DIR"]
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            configured = cache.read()
        flags = re.findall(r"^CMAKE_(?:CXX_FLAGS|EXE_LINKER_FLAGS):STRING=(.+)$", configured,
                           re.MULTILINE)
        if flags:
            self.skipTest(f"the tests' build folder was configured with {' '.join(flags)}, "
                          "which a release's builds leave out")
        if not re.search(r"^HEAP_EXPLORER_STATIC:BOOL=ON$", configured, re.MULTILINE):
            self.skipTest("the tests' build folder is the dynamic program's, which CPack packs "
                          "as a Debian package, not as an archive")
        with tempfile.TemporaryDirectory() as packages:
            made = run_command([os.environ["CPACK"], "--config",
                                os.path.join(build, "CPackConfig.cmake"), "-B", packages],
                               timeout=RELEASE_TIMEOUT,
                               env=dict(os.environ, SOURCE_DATE_EPOCH=str(self.epoch())))
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            packed = [name for name in os.listdir(packages) if name in self.archives]
            self.assertEqual(len(packed), 1, os.listdir(packages))
            self.assertEqual(read(os.path.join(packages, packed[0])),
                             read(self.artifact(packed[0])))

    def test_linux_programs_need_no_library_but_the_c_library_their_readme_names(self):
        for name, (system, _) in self.archives.items():
            if system != "Linux":
                continue
            top = os.path.join(self.unpacked, top_folder(name))
            with self.subTest(name):
                needed = linked_libraries(os.path.join(top, "bin", "heap-explorer"))
                readme = read(os.path.join(top, CONTENTS[system][2])).decode()
                named = re.search(r"It needs the GNU C Library (\d+)\.(\d+) or later", readme)
                if not needed:
                    self.assertIn("It needs nothing else installed", readme)
                    continue
                # Only the C library, no newer than the README says.
                self.assertEqual({re.sub(r"^ld-linux.*", "ld-linux", one) for one in needed},
                                 {"libc.so.6", "ld-linux"})
                self.assertIsNotNone(named, readme)
                versions = re.findall(r"GLIBC_(\d+)\.(\d+)", output(
                    "readelf", "--version-info", os.path.join(top, "bin", "heap-explorer")))
                self.assertEqual(max((int(major), int(minor)) for major, minor in versions),
                                 (int(named.group(1)), int(named.group(2))))

    def test_notices_carry_the_licences_of_what_is_linked_in(self):
        texts = {"Linux": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1",
                           "GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE",
                           "Version 3", "the GNU C Library", "GCC's C++ standard library"],
                 "Windows": ["the MinGW-w64 runtime", "winpthreads", "Zope Public License",
                             "GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE",
                             "Version 3"],
                 "WASI": ["wasi-libc", "libc++", "libc++abi", "compiler-rt", "Apache License",
                          "Version 2.0", "LLVM Exceptions", "CC0 1.0 Universal"]}
        for name, content in self.notices().items():
            with self.subTest(name):
                for text in texts[self.archives[name][0]] + [SOURCE_TARBALL]:
                    self.assertIn(text, content)
                # Each package named at the version installed.
                for package, version in re.findall(r"Debian package (\S+),\n  version (\S+),",
                                                   content):
                    self.assertEqual(version, dpkg_show(package, "${Version}"), package)

    def test_notices_name_the_sources_the_code_comes_from(self):
        # For a cross compiler's libraries and MinGW-w64's GCC, the source package that their
        # Built-Using names: glibc's for the C library, GCC's for GCC's libraries; for every
        # other, the library's own source package. Each by its .dsc and where Debian keeps it.
        for name, content in self.notices().items():
            named = re.findall(r"Debian package (\S+),\n.*\n  Its code comes from Debian's "
                               r"source package (\S+), version (\S+),\n  (\S+)\.dsc with",
                               content)
            self.assertTrue(named, name)
            for package, source, version, dsc in named:
                with self.subTest(name=name, package=package):
                    built_using = dpkg_show(package, "${Built-Using}")
                    if built_using:
                        self.assertIn(f"{source} (= {version})", built_using)
                        self.assertRegex(source, "^glibc$" if package.startswith("libc6-dev")
                                         else r"^gcc-\d+$")
                    else:
                        self.assertEqual(f"{source}={version}", dpkg_show(
                            package, "${source:Package}=${source:Version}"))
                    self.assertEqual(dsc, f"{source}_{version.partition(':')[2] or version}")

    def test_the_lgpl_code_s_complete_source_is_carried(self):
        # Each static Linux program's notices name the Debian package of its C library's
        # source, which the release carries, at the very version the program's code is of:
        # glibc's source, with Debian's changes applied, and Debian's debian/ with its patches.
        carried = carried_source()
        for name, content in self.notices().items():
            if self.archives[name][0] != "Linux":
                continue
            with self.subTest(name):
                named = re.search(r"source package glibc, version (\S+),(?:.*\n){4}  The "
                                  r"release of heap-explorer carries that source, complete, "
                                  r"beside its\n  archives: Debian's package (\S+),", content)
                if named is None:
                    # A program that links the system's C library carries its start-up code
                    # alone, which asks for no source.
                    self.assertRegex(content, r"Only its start-up code is in the program")
                    continue
                self.assertEqual(named.group(2), carried)
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "--extract", self.artifact(carried), unpacked],
                           timeout=harness.LONG_TIMEOUT, check=True)
            source = os.path.join(unpacked, "usr", "src", "glibc")
            with gzip.open(os.path.join(unpacked, "usr", "share", "doc", "glibc-source",
                                        "changelog.Debian.gz"), "rt") as changelog:
                self.assertIn(f"glibc ({dpkg_show('libc6-dev', '${source:Version}')}) ",
                              changelog.readline())
            upstream = dpkg_show("libc6-dev", "${source:Upstream-Version}")
            self.assertTrue(os.path.isfile(os.path.join(source, f"glibc-{upstream}.tar.xz")))
            with open(os.path.join(source, "debian", "patches", "series"),
                      encoding="utf-8") as series:
                for patch in [line.split()[0] for line in series if line.strip()
                              and not line.startswith("#")]:
                    self.assertTrue(os.path.isfile(os.path.join(source, "debian", "patches",
                                                                patch)), patch)

    def test_bill_of_materials_names_every_file_what_is_in_it_and_what_it_needs(self):
        # Valid CycloneDX 1.6, by the library's own validator; made from the commit it names,
        # by the tools it names with their versions; each file of SHA256SUMS but itself by
        # its SHA-256; in each file, each Debian package that its notices name; each .deb
        # depending on the packages its Depends names; a program that uses the system's C
        # library naming the oldest it runs with, as its README does; every component in the
        # dependency graph, with a licence and a copyright, each Debian package with the
        # SHA-256 that Debian's index gives its .deb and a reference to its source; every
        # package URL as packageurl-js writes it.
        said = output("node", BOM_CHECKS, "validate", self.artifact(SBOM),
                      env=dict(os.environ, NODE_PATH=NODE_MODULES))
        self.assertEqual(json.loads(said), None)
        with open(self.artifact(SBOM), encoding="utf-8") as document:
            bom = json.load(document)
        files = {one["bom-ref"].removeprefix("file:"): one for one in bom["components"]
                 if one["bom-ref"].startswith("file:")}
        sums = dict(reversed(line.split()) for line in
                    read(self.artifact("SHA256SUMS")).decode().splitlines())
        del sums[SBOM]
        self.assertEqual({name: one["hashes"][0]["content"] for name, one in files.items()
                          if name in sums}, sums)
        self.assertIn({"name": "heap-explorer:commit", "value": self.commit},
                      bom["metadata"]["component"]["properties"])
        node = output("node", "--version").strip().lstrip("v")
        self.assertLessEqual({("packaging/release.py", VERSION), ("Node.js", node),
                              ("@cyclonedx/cyclonedx-library", json.loads(read(os.path.join(
                                  NODE_MODULES, "@cyclonedx", "cyclonedx-library",
                                  "package.json")))["version"])},
                             {(one["name"], one["version"])
                              for one in bom["metadata"]["tools"]["components"]})
        for name, (system, _) in self.archives.items():
            readme = read(os.path.join(self.unpacked, top_folder(name), CONTENTS[system][2]))
            needs = re.search(rb"It needs the GNU C Library (\S+) or later", readme)
            with self.subTest(name):
                self.assertEqual([one["value"] for one in files[name].get("properties", [])
                                  if one["name"] == "heap-explorer:needs"],
                                 [f"the GNU C Library {needs.group(1).decode()} or later "
                                  "(libc.so.6)"] if needs else [])

        def every(components):
            for one in components:
                yield one
                yield from every(one.get("components", []))

        graph = {one["ref"]: one.get("dependsOn", []) for one in bom["dependencies"]}
        for one in every(bom["components"]):
            with self.subTest(component=one["bom-ref"]):
                self.assertIn(one["bom-ref"], graph)
                self.assertTrue(one.get("licenses"))
                self.assertTrue(one.get("copyright"))
                self.assertTrue(one.get("hashes"))
                if one.get("purl", "").startswith("pkg:deb/"):
                    self.assertEqual([reference["type"] for reference in
                                      one["externalReferences"]], ["source-distribution"])
        for name, content in self.notices().items():
            named = re.findall(r"Debian package (\S+),\n  version (\S+),", content)
            inside = files[name]["components"]
            self.assertEqual(sorted((one["name"], one["version"]) for one in inside),
                             sorted((package.partition(":")[0], version)
                                    for package, version in named))
            self.assertEqual(sorted(graph[files[name]["bom-ref"]]),
                             sorted(one["bom-ref"] for one in inside))
        # What each .deb needs at run time, as packageurl-js writes each package's URL.
        needed = {}
        for architecture, (package, _) in debian_packages().items():
            depends = output("dpkg-deb", "--field", self.artifact(package), "Depends")
            needed[package] = [[name, dpkg_show(f"{name}:{architecture}", "${Version}"),
                                architecture]
                               for name in re.findall(r"(?:^|, )([^ ,(]+)", depends.strip())]
        purls = [one["purl"] for one in every(bom["components"]) if "purl" in one]
        written = json.loads(output("node", BOM_CHECKS, "purls", json.dumps([purls, needed]),
                                    env=dict(os.environ, NODE_PATH=NODE_MODULES)))
        self.assertEqual(written[0], purls)
        for package, wanted in written[1].items():
            with self.subTest(package):
                self.assertTrue(wanted)
                self.assertLessEqual(set(wanted), set(graph[files[package]["bom-ref"]]))
        # Each Debian package's .deb by the SHA-256 of Debian's index, as apt shows it, in
        # one call for them all.
        linked = {f"{one['name']}:{re.search(r'[?&]arch=([^&]+)', one['purl']).group(1)}"
                  f"={one['version']}": one["hashes"][0]["content"]
                  for one in every(bom["components"])
                  if one.get("purl", "").startswith("pkg:deb/") and "#" in one["bom-ref"]}
        shown = output("apt-cache", "show", *linked, timeout=RELEASE_TIMEOUT)
        for package, sha256 in linked.items():
            with self.subTest(package):
                self.assertIn(f"SHA256: {sha256}\n", shown)

    def test_cdxgen_finds_nothing_but_the_signature_that_sha256sums_asc_gives(self):
        # cdxgen's validator, strict: the schema, its deep checks, and every benchmark's
        # automatable rule but SCVS-2.4, the bill's own signature, which SHA256SUMS.asc
        # covers in a signed release.
        node = int(output("node", "--version").strip().lstrip("v").split(".")[0])
        if node < 20:
            # Debian 12's is 18: there, the other cases check the same properties.
            self.skipTest(f"cdxgen needs Node 20 or later, and this is Node {node}")
        validator = os.path.join(SOURCE, "tests", "cdxgen", "node_modules", ".bin",
                                 "cdx-validate")
        if not os.path.exists(validator):
            unavailable("needs cdxgen's cdx-validate: run npm install --no-save --omit=optional "
                        "in tests/cdxgen")
        report = os.path.join(self.scratch.name, "cdx-validate.json")
        run_command([validator, "--input", self.artifact(SBOM), "--strict", "--report", "json",
                     "--report-file", report], timeout=RELEASE_TIMEOUT)
        with open(report, encoding="utf-8") as text:
            found = json.load(text)
        self.assertTrue(found["schemaValid"], found["summary"])
        self.assertTrue(found["deepValid"], found["summary"])
        self.assertEqual([(one["ruleId"], one["message"]) for one in found["findings"]
                          if one["status"] == "fail"],
                         [("SCVS-2.4", "BOM is not signed.")])

    def test_dpkg_s_records_name_what_each_build_used(self):
        # Dpkg::Control reads dpkg's record of each Debian package's build as one paragraph,
        # and writes it out again the same; its Installed-Build-Depends name the package of
        # the compiler's command on the PATH and of the program it leads to, and, where it
        # was cross-built, the packages of the architecture it was built for that
        # dh_shlibdeps reads the .deb's dependencies off, which a rebuilder installs.
        for row in PLATFORMS:
            if "dynamic" not in row["programs"]:
                continue
            toolchain = None if row["toolchain"] == "-" else row["toolchain"]
            said = table.toolchain(toolchain)
            package = release_files(row["toolchain"], VERSION)[1]
            compiler = shutil.which(said["compiler"])
            owners = {dpkg_show_file(compiler), dpkg_show_file(os.path.realpath(compiler))}
            owners.discard(None)
            self.assertTrue(owners, compiler)
            if said["architecture"] != dpkg_show("dpkg", "${Architecture}"):
                owners |= {f"{name}:{said['architecture']}"
                           for name in ("libc6", "libstdc++6", "libgcc-s1")}
            with self.subTest(package):
                installed = buildinfo_fields(self.artifact(
                    package.removesuffix(".deb") + ".buildinfo"))["Installed-Build-Depends"]
                for owner in owners:
                    self.assertRegex(installed, rf"(?m)^ ?{re.escape(owner)} \(= ")

    @needs("jq")
    def test_the_documented_checks_of_the_records_pass(self):
        # As docs/releases.md gives them, each run in the release's folder: the checks print
        # only OK lines, and the last command lists package URLs.
        with open(os.path.join(SOURCE, "docs", "releases.md"), encoding="utf-8") as document:
            section = document.read().partition("\n## Checking a release's records\n")[2]
        commands = [line[4:] for line in section.partition("\n## ")[0].splitlines()
                    if line.startswith("    ")]
        self.assertEqual(len(commands), 4, commands)
        env = dict(os.environ, NODE_PATH=NODE_MODULES)
        for number, command in enumerate(commands):
            with self.subTest(command):
                said = run_command(["bash", "-c", command], cwd=self.dist, env=env)
                self.assertEqual(said.returncode, 0, said.stderr)
                lines = said.stdout.decode().splitlines()
                self.assertTrue(lines)
                self.assertTrue(all(line.endswith("OK") if number < 3
                                    else line.startswith("pkg:deb/debian/") for line in lines),
                                lines)

    @needs("dpkg-deb", "dpkg")
    def test_debian_packages_hold_the_dynamic_programs(self):
        for architecture, (package, runner) in debian_packages().items():
            with self.subTest(package), tempfile.TemporaryDirectory() as unpacked:
                fields = output("dpkg-deb", "--field", self.artifact(package), "Architecture",
                                "Depends", timeout=harness.TIMEOUT)
                # ARM's 32-bit programs unwind through libgcc_s, which is shared there.
                wanted = ["libc6", *(["libgcc-s1"] if architecture == "armhf" else []),
                          "libstdc++6"]
                self.assertRegex(fields, rf"^Architecture: {architecture}\nDepends: " + ", ".join(
                    rf"{re.escape(name)} \(>= [\d.]+\)" for name in wanted) + r"\n\Z")
                subprocess.run(["dpkg-deb", "--extract", self.artifact(package), unpacked],
                               timeout=harness.TIMEOUT, check=True)
                program = os.path.join(unpacked, "usr", "bin", "heap-explorer")
                self.assertIn("libc.so.6", linked_libraries(program))
                self.assert_answers(program, emulator=runner)

    @needs("dh", "debhelper")
    @needs("lintian")
    def test_the_source_package_rebuilds_the_debian_packages_and_lintian_is_silent(self):
        # As a rebuilder takes them: the released .dsc, unpacked with dpkg-source and built
        # with dpkg-buildpackage in the environment that dpkg's record of each build gives,
        # cross-built where it was, gives the released .deb, byte for byte; lintian is
        # silent on the source package and on each upload.
        with concurrent.futures.ThreadPoolExecutor() as pool:
            rebuilt = {package: pool.submit(self.rebuild, package, architecture)
                       for architecture, (package, _) in debian_packages().items()}
            for package, built in rebuilt.items():
                with self.subTest(package):
                    self.assertEqual(built.result(), read(self.artifact(package)))
        uploads = [name for name in os.listdir(self.dist) if name.endswith(".changes")]
        linted = run_command(["lintian", "--pedantic", "--display-experimental", "-I", "-E",
                              f"{DEBIAN_NAME}.dsc", *uploads],
                             cwd=self.dist, timeout=RELEASE_TIMEOUT,
                             env=dict(os.environ, TMPDIR=self.scratch.name))
        self.assertEqual(linted.stdout.decode(), "")
        self.assertEqual(linted.returncode, 0, linted.stderr)

    def rebuild(self, package, architecture):
        """The Debian package built again from the released .dsc, in the environment that
        dpkg's record of its build gives, in a folder of its own; its bytes."""
        with tempfile.TemporaryDirectory(dir=self.scratch.name) as folder:
            for name in [f"{DEBIAN_NAME}.dsc", f"{DEBIAN_NAME}.debian.tar.xz",
                         f"heap-explorer_{VERSION}.orig.tar.gz"]:
                shutil.copy(self.artifact(name), folder)
            unpacked = os.path.join(folder, "heap-explorer")
            subprocess.run(["dpkg-source", "--no-check", "--extract", f"{DEBIAN_NAME}.dsc",
                            unpacked], cwd=folder, timeout=harness.LONG_TIMEOUT, check=True,
                           capture_output=True)
            recorded = buildinfo_fields(self.artifact(package.removesuffix(".deb")
                                                      + ".buildinfo"))
            env = {name: value for name, value in os.environ.items()
                   if name not in ("CI", *BUILD_ENVIRONMENT)
                   and not name.startswith(("DEB_", "DPKG_"))}
            env.update(re.findall(r'^(\w+)="(.*)"$', recorded["Environment"], re.MULTILINE))
            env["TMPDIR"] = folder
            command = ["dpkg-buildpackage", "--build=binary", "--no-sign"]
            if architecture != dpkg_show("dpkg", "${Architecture}"):
                command.append(f"--host-arch={architecture}")
            built = run_command(command, cwd=unpacked, env=env, timeout=RELEASE_TIMEOUT)
            self.assertEqual(built.returncode, 0, (built.stdout + built.stderr)[-4000:].decode())
            return read(os.path.join(folder, package))

    @needs("mandoc")
    def test_manual_page_lint_free(self):
        linux = next(name for name, (system, _) in self.archives.items() if system == "Linux")
        manual = os.path.join(self.unpacked, top_folder(linux), "share", "man", "man1",
                              "heap-explorer.1.gz")
        self.assert_manual(manual, VERSION)
        result = run_command(["mandoc", "-T", "lint", "-W", "style", manual])
        self.assertEqual(result.stdout + result.stderr, b"")
        self.assertEqual(result.returncode, 0)


def dpkg_show_file(path):
    """The package that installed a file, by dpkg-query --search, where /usr is merged too;
    None for none (an alternative's link)."""
    for name in dict.fromkeys([path, re.sub(r"^/usr(/(?:bin|sbin|lib[^/]*)/)", r"\1", path)]):
        said = subprocess.run(["dpkg-query", "--search", name], capture_output=True, text=True,
                              timeout=harness.TIMEOUT, check=False)
        for line in said.stdout.splitlines():
            owners, _, found = line.rpartition(": ")
            if found == name:
                return owners
    return None


if __name__ == "__main__":
    harness.main()

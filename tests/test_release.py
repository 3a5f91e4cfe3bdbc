"""A whole release: the same bytes whoever makes it and from wherever, and each file usable."""

import base64
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import zipfile

import harness
from harness import (Installed, buildinfo_name, linked_libraries, needs, output, run_command,
                     unavailable, wasm_interface)
from releases import (BUILD_ENVIRONMENT, CONTENTS, NAME, PLATFORMS, RELEASE_TIMEOUT, SBOM,
                      SOURCE, SOURCE_TARBALL, VERSION, as_account, buildinfo_fields, built_with,
                      carried, clone, configure_builds, dpkg_field, dsc_sums, expected,
                      genbuildinfo_closure, git, installed, lacking, own_files, path_without,
                      qualified, read, release, release_names, released, source_files, table,
                      top_folder, version_of)


class Release(Installed):
    @classmethod
    def setUpClass(cls):
        lacking(PLATFORMS)
        cls.scratch = tempfile.TemporaryDirectory()
        os.chmod(cls.scratch.name, 0o755)  # for the unprivileged account
        cls.expected = expected(PLATFORMS, configure_builds(
            table.builds(PLATFORMS), os.path.join(cls.scratch.name, "configured")))
        first = os.path.join(cls.scratch.name, "first")
        clone(first)
        cls.commit = git("rev-parse", "HEAD", cwd=first).decode().strip()
        cls.dist = os.path.join(first, "dist")
        # Another clone elsewhere, by an account of no privilege where this one has them,
        # under another umask and time zone, with its own HOME and output folder.
        home = os.path.join(cls.scratch.name, "home")
        second = os.path.join(home, "elsewhere", "second")
        cls.other = os.path.join(home, "out")
        clone(second)
        preexec, env = None, dict(os.environ)
        if os.geteuid() == 0:
            preexec, env = as_account("nobody", home)
        # In a time zone 13 hours and 45 minutes ahead of UTC in summer.
        env["TZ"] = "Pacific/Chatham"
        # The two are made at once, as two people's releases may be.
        with concurrent.futures.ThreadPoolExecutor() as pool:
            made = [pool.submit(released, first),
                    pool.submit(released, second, cls.other, umask=0o002, preexec=preexec,
                                env=env)]
            cls.said = made[0].result()
            made[1].result()
        cls.unpacked = os.path.join(cls.scratch.name, "unpacked")
        os.makedirs(cls.unpacked)
        for name in [SOURCE_TARBALL, *(name for name in cls.expected.archives
                                       if name.endswith(".tar.gz"))]:
            with tarfile.open(os.path.join(cls.dist, name)) as tarball:
                tarball.extractall(cls.unpacked)
        for name in [name for name in cls.expected.archives if name.endswith(".zip")]:
            with zipfile.ZipFile(os.path.join(cls.dist, name)) as archive:
                archive.extractall(cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def artifact(self, name):
        return os.path.join(self.dist, name)

    def tops(self, system):
        """The top folders of the static programs' archives of a system, by what the suffix
        of their names says of it."""
        return [top_folder(name) for name, archive in self.expected.archives.items()
                if archive.program == CONTENTS[system][0]]

    def notices(self):
        """Each static program's archive, by name, and the path of the notices it holds in
        the unpacked release."""
        return {name: f"{top_folder(name)}/{document}"
                for name, archive in self.expected.archives.items()
                for document in archive.documents
                if os.path.basename(document).startswith("NOTICES")}

    def epoch(self):
        """The release's time stamp, as its source tarball records it."""
        with open(os.path.join(self.unpacked, NAME, "packaging", "source-date-epoch"),
                  encoding="ascii") as stamp:
            return int(stamp.read())

    def test_same_bytes_from_two_clones_and_two_accounts(self):
        self.assertEqual(own_files(self.dist), release_names(PLATFORMS))
        self.assertEqual(read(self.artifact("SHA256SUMS")),
                         read(os.path.join(self.other, "SHA256SUMS")))
        check = run_command(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.other)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_same_bytes_from_the_source_tarball_without_git(self):
        # With a release in the tree's own dist, as an earlier release there leaves it,
        # which is no part of this one.
        source = os.path.join(self.unpacked, NAME)
        self.assertFalse(os.path.exists(os.path.join(source, ".git")))
        shutil.copytree(self.dist, os.path.join(source, "dist"))
        out = os.path.join(self.scratch.name, "from-tarball")
        env = dict(os.environ, PATH=path_without(
            os.path.join(self.scratch.name, "bin-without-git"), "git"))
        released(source, out, env=env)
        self.assertEqual(read(os.path.join(out, "SHA256SUMS")), read(self.artifact("SHA256SUMS")))

    def test_missing_tools_are_named_before_building(self):
        # The last platform's compiler, named with its Debian package.
        _, toolchain, _, package = table.builds(PLATFORMS)[-1]
        compiler = table.toolchain(toolchain)["compiler"]
        out = os.path.join(self.scratch.name, "not-made")
        path = path_without(os.path.join(self.scratch.name, "bin-without-a-compiler"), compiler)
        result = release(os.path.join(self.unpacked, NAME), out, env=dict(os.environ, PATH=path))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{compiler} (Debian package {package})".encode(), result.stderr)
        self.assertFalse(os.path.exists(out))

    def assert_members(self, members, top):
        """Checks an archive's members: its top folder first, then sorted, all owned by root
        and dated at the release's time."""
        epoch = self.epoch()
        names = [member.name for member in members]
        self.assertEqual(names[0], top)
        self.assertTrue(members[0].isdir())
        self.assertEqual(names, sorted(names, key=lambda name: name.split("/")))
        for member in members:
            self.assertEqual((member.uid, member.gid, member.uname, member.gname),
                             (0, 0, "root", "root"), member.name)
            self.assertEqual(member.mtime, epoch, member.name)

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

    def test_program_archives(self):
        for name, archive in self.expected.archives.items():
            top = top_folder(name)
            with self.subTest(name):
                if name.endswith(".zip"):
                    with zipfile.ZipFile(self.artifact(name)) as packed:
                        entries = packed.infolist()
                    names = [entry.filename.rstrip("/") for entry in entries]
                    self.assertEqual(names[0], top)
                    self.assertEqual(names, sorted(names))
                    # No owners, nor any other field of one system's own: only the time,
                    # in UTC, in Info-ZIP's extended timestamp.
                    stamped = struct.pack("<HHBI", 0x5455, 5, 1, self.epoch())
                    self.assertEqual([entry.extra for entry in entries],
                                     [stamped] * len(entries))
                    files = sorted(entry.filename for entry in entries if not entry.is_dir())
                else:
                    with tarfile.open(self.artifact(name)) as tarball:
                        members = tarball.getmembers()
                    self.assert_members(members, top)
                    files = sorted(member.name for member in members if member.isfile())
                self.assertEqual(files, sorted(f"{top}/{path}"
                                               for path in [archive.program, *archive.documents]))
                self.assert_answers(os.path.join(self.unpacked, top, archive.program),
                                    emulator=archive.emulator, windows="-Windows-" in name)
                readme = read(os.path.join(self.unpacked, top, archive.readme))
                self.assertIn(archive.end_of_input.encode(), readme)
                self.assertNotIn(b"ctest", readme)  # the developers' README is not for users

    def test_the_module_on_its_own_and_in_the_page(self):
        # The web zip carries the release's module beside the page, whose own copy is the
        # same link made to wait in its reads: the same imports, and Asyncify's exports more.
        for name, archive in self.expected.modules.items():
            with self.subTest(name):
                module = read(self.artifact(name))
                web = os.path.join(self.unpacked, top_folder(archive))
                self.assertEqual(read(os.path.join(web, "heap-explorer.wasm")), module)
                # Its notices travel beside it, the same as the page's.
                notices = read(self.artifact(name.removesuffix(".wasm") + "-NOTICES.txt"))
                self.assertEqual(notices, read(os.path.join(web, "NOTICES")))
                self.assertIn(b"wasi-libc", notices)
                script = read(os.path.join(web, "heap-explorer.wasm.js")).decode("ascii")
                pausable = os.path.join(self.unpacked, "page-module.wasm")
                with open(pausable, "wb") as out:
                    out.write(base64.b64decode(script[script.index('"') + 1:script.rindex('"')]))
                imports, exports = wasm_interface(self.artifact(name))
                page_imports, page_exports = wasm_interface(pausable)
                self.assertEqual({module for module, _ in imports}, {"wasi_snapshot_preview1"})
                self.assertEqual(page_imports, imports)
                self.assertLess(exports, page_exports)
                self.assertEqual({export[:len("asyncify_")] for export in page_exports - exports},
                                 {"asyncify_"})

    def test_cpack_makes_the_same_archive(self):
        # From the build folder of these tests, made of the same sources, dated as the release,
        # where it was configured with no flags of its own, as the release's builds are.
        with open(os.path.join(os.environ["BUILD_DIR"], "CMakeCache.txt"),
                  encoding="utf-8") as cache:
            flags = re.findall(r"^CMAKE_(?:CXX_FLAGS|EXE_LINKER_FLAGS):STRING=(.+)$",
                               cache.read(), re.MULTILINE)
        if flags:
            self.skipTest(f"the tests' build folder was configured with {' '.join(flags)}, "
                          "which a release's builds leave out")
        with open(os.path.join(os.environ["BUILD_DIR"], "release-info.json"),
                  encoding="utf-8") as info:
            archive = json.load(info).get("archive")
        if not archive:
            self.skipTest("the tests' build folder is the dynamic program's, which CPack packs "
                          "as a Debian package, not as an archive")
        epoch = str(self.epoch())
        with tempfile.TemporaryDirectory() as packages:
            made = run_command([os.environ["CPACK"], "--config",
                                os.path.join(os.environ["BUILD_DIR"], "CPackConfig.cmake"),
                                "-B", packages], timeout=RELEASE_TIMEOUT,
                               env=dict(os.environ, SOURCE_DATE_EPOCH=epoch))
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            self.assertEqual(read(os.path.join(packages, archive)),
                             read(self.artifact(archive)))

    def test_static_programs_need_no_library(self):
        for top in self.tops("Linux"):
            with self.subTest(top):
                self.assertEqual(linked_libraries(os.path.join(self.unpacked, top, "bin",
                                                               "heap-explorer")), [])

    def test_notices_carry_the_licences_of_what_is_linked_in(self):
        # Each Linux program's C library and C++ library, by Debian package and version.
        linux = [(f"{top}/share/doc/heap-explorer/NOTICES",
                  ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1", "`apt-get source ",
                   "The release of heap-explorer carries that source package beside its",
                   "GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE", "Version 3",
                   *(f"{package},\n  version {version_of(package)}"
                     for package in self.expected.made_with[top + ".tar.gz"][1:])])
                 for top in self.tops("Linux")]
        windows = [(top + "/NOTICES.txt",
                    ["the MinGW-w64 runtime", "winpthreads", "Zope Public License",
                     "GCC RUNTIME LIBRARY EXCEPTION", "GNU GENERAL PUBLIC LICENSE", "Version 3"])
                   for top in self.tops("Windows")]
        web = [(top + "/NOTICES",
                ["wasi-libc", self.expected.made_with[top + ".zip"][2], "libc++abi",
                 "compiler-rt", "Apache License", "Version 2.0", "LLVM Exceptions",
                 "CC0 1.0 Universal"])
               for top in self.tops("WASI")]
        for path, texts in linux + windows + web:
            with self.subTest(path):
                with open(os.path.join(self.unpacked, path), encoding="utf-8") as notices:
                    content = notices.read()
                for text in texts + [SOURCE_TARBALL]:
                    self.assertIn(text, content)

    def test_notices_name_the_sources_the_code_comes_from(self):
        # For a cross compiler's libraries and MinGW-w64's GCC, the source package that their
        # Built-Using names: glibc's for the C library, GCC's for GCC's libraries; for every
        # other, the library's own source package. Each by its .dsc and where Debian keeps it.
        for path in self.notices().values():
            with open(os.path.join(self.unpacked, path), encoding="utf-8") as notices:
                named = re.findall(r"Debian package (\S+),\n.*\n  Its code comes from Debian's "
                                   r"source package (\S+), version (\S+),\n  (\S+)\.dsc with",
                                   notices.read())
            self.assertTrue(named, path)
            for package, source, version, dsc in named:
                with self.subTest(path=path, package=package):
                    built_using = dpkg_field(package, "${Built-Using}")
                    if built_using:
                        self.assertIn(f"{source} (= {version})", built_using)
                        self.assertRegex(source, "^glibc$" if package.startswith("libc6-dev")
                                         else r"^gcc-\d+$")
                    else:
                        self.assertEqual(f"{source}={version}", dpkg_field(
                            package, "${source:Package}=${source:Version}"))
                    self.assertEqual(dsc, f"{source}_{version.partition(':')[2] or version}")

    def test_bill_of_materials_names_every_file_what_is_in_it_and_what_it_needs(self):
        # Valid CycloneDX 1.5, by the schema's own validator; each file of SHA256SUMS but
        # itself by its SHA-256; in each file, each Debian package that its NOTICES names,
        # with the source package it is built from; each .deb depending on the packages its
        # Depends names; every package URL in packageurl-js's canonical form.
        validator = os.path.join(SOURCE, "node_modules", "@cyclonedx", "cyclonedx-library")
        if not os.path.isdir(validator):
            unavailable("needs @cyclonedx/cyclonedx-library: run npm ci in the sources' folder")
        said = output("node", "-e", """
            const { Validation } = require(process.argv[1]);
            const text = require("fs").readFileSync(process.argv[2], "utf8");
            new Validation.JsonStrictValidator("1.5").validate(text)
                .then((errors) => console.log(JSON.stringify(errors)));""",
                      validator, self.artifact(SBOM))
        self.assertEqual(json.loads(said), None)
        with open(self.artifact(SBOM), encoding="utf-8") as document:
            bom = json.load(document)
        files = {one["name"]: one for one in bom["components"] if one["type"] == "file"}
        sums = dict(reversed(line.split()) for line in
                    read(self.artifact("SHA256SUMS")).decode().splitlines())
        del sums[SBOM]
        self.assertEqual({name: one["hashes"][0]["content"] for name, one in files.items()},
                         sums)
        for artifact, path in self.notices().items():
            with open(os.path.join(self.unpacked, path), encoding="utf-8") as listed:
                named = re.findall(r"^- .*: Debian package (\S+),\n  version (\S+),.*\n"
                                   r"  Its code comes from Debian's source package (\S+), "
                                   r"version (\S+),", listed.read(), re.MULTILINE)
            self.assertTrue(named, path)
            inside = files[artifact]["components"]
            self.assertEqual([(qualified(one), one["version"]) for one in inside],
                             [(package, version) for package, version, _, _ in named])
            for one, (package, version, source, source_version) in zip(inside, named):
                with self.subTest(artifact=artifact, package=package):
                    self.assertIn("&distro=debian-12", one["purl"])
                    self.assertTrue(one["licenses"][0]["expression"])
                    ancestor = one["pedigree"]["ancestors"][0]
                    self.assertEqual((ancestor["name"], ancestor["version"]),
                                     (source, source_version))
                    self.assertIn("?arch=source&", ancestor["purl"])
        # In each .deb, the C library's start-up code.
        for package, _ in self.expected.packages.values():
            with self.subTest(package):
                self.assertLessEqual(set(self.expected.made_with[package][1:]),
                                     {qualified(one) for one in files[package]["components"]})
        # What each .deb needs at run time, as packageurl-js writes each package's URL.
        needed = {}
        for architecture, (package, _) in self.expected.packages.items():
            depends = output("dpkg-deb", "--field", self.artifact(package), "Depends")
            needed[package] = [[name, version_of(f"{name}:{architecture}"), architecture]
                               for name in re.findall(r"(?:^|, )([^ ,(]+)", depends.strip())]
        inside = [inner for one in files.values() for inner in one.get("components", [])]
        purls = [one["purl"] for one in bom["components"] + inside if "purl" in one]
        purls += [inner["pedigree"]["ancestors"][0]["purl"] for inner in inside]
        script = """
            const { PackageURL } = require(process.argv[1]);
            const [purls, needed] = JSON.parse(process.argv[2]);
            console.log(JSON.stringify([
                purls.map((purl) => PackageURL.fromString(purl).toString()),
                Object.fromEntries(Object.entries(needed).map(([deb, packages]) => [deb,
                    packages.map(([name, version, arch]) => new PackageURL(
                        "deb", "debian", name, version, { arch, distro: "debian-12" })
                        .toString()).sort()]))]));"""
        written = json.loads(output("node", "-e", script,
                                    os.path.join(SOURCE, "node_modules", "packageurl-js"),
                                    json.dumps([purls, needed])))
        self.assertEqual(written[0], purls)
        depends = {one["ref"].removeprefix("file:"): one["dependsOn"]
                   for one in bom["dependencies"]}
        for package, purls in written[1].items():
            with self.subTest(package):
                self.assertTrue(purls)
                self.assertEqual(depends[package], purls)
        libraries = {one["purl"] for one in bom["components"] if one["type"] == "library"}
        self.assertLessEqual({purl for purls in written[1].values() for purl in purls},
                             libraries)

    def test_build_records_read_as_each_architecture_s_by_debian_s_tools(self):
        # Dpkg::Control, which dpkg's own tools read .buildinfo files with, reads each as one
        # paragraph of deb-buildinfo(5)'s fields of one architecture, and writes it out
        # again the same; dpkg-genbuildinfo, given its Installed-Build-Depends to build
        # with, lists the very same packages: everything the build used, with all that it
        # depends on.
        records = sorted(set(self.expected.architectures.values()))
        listed_everywhere = []
        for architecture in records:
            name = buildinfo_name(VERSION, architecture)
            with self.subTest(name):
                fields = buildinfo_fields(self.artifact(name))
                self.assertEqual((fields["Format"], fields["Source"], fields["Binary"],
                                  fields["Version"], fields["Architecture"]),
                                 ("1.0", "heap-explorer", "heap-explorer", VERSION, architecture))
                self.assertEqual(fields["X-Commit"], self.commit)
                self.assertIn('SOURCE_DATE_EPOCH="', fields["Environment"])
                own = sorted(artifact for artifact, of in self.expected.architectures.items()
                             if of == architecture)
                for algorithm in ["md5", "sha1", "sha256"]:
                    listed = [line.split() for line in
                              fields[f"Checksums-{algorithm.capitalize()}"].strip().splitlines()]
                    self.assertEqual([name for _, _, name in listed], own, algorithm)
                    for digest, size, file_name in listed:
                        data = read(self.artifact(file_name))
                        self.assertEqual((digest, int(size)),
                                         (hashlib.new(algorithm, data).hexdigest(), len(data)),
                                         file_name)
                listed_everywhere += own
                installed = [line.strip().rstrip(",") for line in
                             fields["Installed-Build-Depends"].strip().splitlines()]
                self.assertIn(f"base-files (= {version_of('base-files')})", installed)
                self.assertEqual(installed, genbuildinfo_closure(
                    installed, os.path.join(self.scratch.name, f"genbuildinfo-{architecture}")))
                made = built_with(fields.get("X-Built-With", ""))
                for artifact in own:
                    for package in self.expected.made_with.get(artifact, []):
                        pinned = f"{package} (= {version_of(package)})"
                        self.assertIn(f": {pinned}\n", made[artifact], artifact)
                        self.assertIn(pinned, installed)
        # And dpkg's own, each of its architecture's Debian package alone, dated at the
        # release's time.
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(self.epoch()))
        for architecture, (package, buildinfo, _) in self.expected.dpkg_files.items():
            with self.subTest(buildinfo):
                fields = buildinfo_fields(self.artifact(buildinfo))
                self.assertEqual((fields["Architecture"], fields["Build-Date"]),
                                 (architecture, date))
                self.assertEqual([line.split()[-1] for line in
                                  fields["Checksums-Sha256"].strip().splitlines()], [package])
                listed_everywhere += [package, buildinfo]
        # Every file of the release is in one of them, but the bill of materials, written
        # after them, the .changes, and the release's own records.
        self.assertEqual(sorted(listed_everywhere), sorted(
            set(release_names(PLATFORMS)) - {SBOM, "SHA256SUMS"}
            - {changes for _, _, changes in self.expected.dpkg_files.values()}
            - {buildinfo_name(VERSION, one) for one in records}))

    def test_the_lgpl_code_s_source_is_carried_or_said_missing(self):
        # Each source package whose LGPL code a static program carries, as its notices name
        # it: beside the archives, each file as its .dsc gives its SHA-256; or, where apt
        # cannot fetch it, a line of the release that says so and names the program.
        for artifact, path in self.notices().items():
            with open(os.path.join(self.unpacked, path), encoding="utf-8") as notices:
                named = re.findall(r"source package (\S+), version (\S+),\n  (\S+\.dsc) with "
                                   r".*\n.*\n.*\n  The release of heap-explorer carries",
                                   notices.read())
            for source, version, dsc in named:
                with self.subTest(artifact=artifact, source=f"{source} {version}"):
                    if os.path.exists(self.artifact(dsc)):
                        listed = "".join(f"{digest}  {name}\n" for digest, _, name in
                                         dsc_sums(self.artifact(dsc)))
                        check = subprocess.run(["sha256sum", "--check", "--strict"],
                                               input=listed.encode(), cwd=self.dist,
                                               capture_output=True, timeout=60, check=False)
                        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                    else:
                        self.assertRegex(self.said, rf"does not carry the source of "
                                         rf"{re.escape(source)} {re.escape(version)}, whose code "
                                         rf"is in [^;\n]*{re.escape(artifact)}[^\n]*apt-get "
                                         r"source says: E: ")

    @needs("jq")
    def test_the_documented_checks_of_the_records_pass(self):
        # As docs/releases.md gives them, each run in the release's folder: the checks print
        # only OK lines, and the last command lists package URLs.
        with open(os.path.join(SOURCE, "docs", "releases.md"), encoding="utf-8") as document:
            section = document.read().partition("\n## Checking a release's records\n")[2]
        commands = [line[4:] for line in section.partition("\n## ")[0].splitlines()
                    if line.startswith("    ")]
        self.assertEqual(len(commands), 4, commands)
        env = dict(os.environ, NODE_PATH=os.path.join(SOURCE, "node_modules"))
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
        for architecture, (package, runner) in self.expected.packages.items():
            with self.subTest(package), tempfile.TemporaryDirectory() as unpacked:
                fields = output("dpkg-deb", "--field", self.artifact(package), "Architecture",
                                "Depends", timeout=60)
                # ARM's 32-bit programs unwind through libgcc_s, which is shared there.
                needed = ["libc6", *(["libgcc-s1"] if architecture == "armhf" else []),
                          "libstdc++6"]
                self.assertRegex(fields, rf"^Architecture: {architecture}\nDepends: " + ", ".join(
                    rf"{re.escape(name)} \(>= [\d.]+\)" for name in needed) + r"\n\Z")
                subprocess.run(["dpkg-deb", "--extract", self.artifact(package), unpacked],
                               timeout=60, check=True)
                program = os.path.join(unpacked, "usr", "bin", "heap-explorer")
                self.assertIn("libc.so.6", linked_libraries(program))
                self.assert_answers(program, emulator=runner)

    @needs("dh", "debhelper")
    @needs("lintian")
    def test_debian_source_package_from_the_source_tarball(self):
        # As a distribution builds it: the release's source tarball as the upstream one,
        # unpacked and built with dpkg-buildpackage, its own suites run; lintian is silent on
        # the source package and the upload, and the package's program runs.
        if not installed("build-essential"):
            unavailable("needs build-essential, which dpkg-buildpackage builds with")
        folder = os.path.join(self.scratch.name, "debian-source")
        os.makedirs(folder)
        shutil.copy(self.artifact(SOURCE_TARBALL),
                    os.path.join(folder, f"heap-explorer_{VERSION}.orig.tar.gz"))
        with tarfile.open(self.artifact(SOURCE_TARBALL)) as tarball:
            tarball.extractall(folder)
        # Its temporary files are made in the suite's scratch folder, which goes however the
        # build ends: a compiler that an interrupt ends can leave one behind.
        temporary = os.path.join(folder, "tmp")
        os.makedirs(temporary)
        env = {name: value for name, value in os.environ.items()
               if name not in ("CI", *BUILD_ENVIRONMENT)}
        built = run_command(["dpkg-buildpackage", "-us", "-uc"], cwd=os.path.join(folder, NAME),
                            env=dict(env, TMPDIR=temporary), timeout=RELEASE_TIMEOUT)
        self.assertEqual(built.returncode, 0, (built.stdout + built.stderr)[-4000:].decode())
        architecture = output("dpkg", "--print-architecture", timeout=60).strip()
        made = [f"heap-explorer_{VERSION}-1.dsc",
                f"heap-explorer_{VERSION}-1_{architecture}.changes"]
        linted = run_command(["lintian", "--pedantic", "--display-experimental", "-I", "-E",
                              *made], cwd=folder, timeout=RELEASE_TIMEOUT,
                             env=dict(os.environ, TMPDIR=self.scratch.name))
        self.assertEqual(linted.stdout.decode(), "")
        self.assertEqual(linted.returncode, 0, linted.stderr)
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["dpkg-deb", "--extract", os.path.join(
                folder, f"heap-explorer_{VERSION}-1_{architecture}.deb"), unpacked],
                timeout=60, check=True)
            program = os.path.join(unpacked, "usr", "bin", "heap-explorer")
            self.assertIn("libc.so.6", linked_libraries(program))
            self.assert_answers(program)
            # Debian's changelog, and upstream's beside it, as Debian installs them.
            documents = os.path.join(unpacked, "usr", "share", "doc", "heap-explorer")
            self.assertEqual(sorted(os.listdir(documents)),
                             ["changelog.Debian.gz", "changelog.gz", "copyright"])

    @needs("lintian")
    def test_lintian_finds_nothing(self):
        # In each upload: the Debian package, dpkg's .buildinfo and the .changes.
        for _, _, changes in self.expected.dpkg_files.values():
            with self.subTest(changes):
                # As root, lintian warns about that on standard error; its findings go to
                # stdout. It leaves files behind in its temporary folder.
                result = run_command(["lintian", "--pedantic", "--display-experimental", "-I",
                                      "-E", self.artifact(changes)], timeout=RELEASE_TIMEOUT,
                                     env=dict(os.environ, TMPDIR=self.scratch.name))
                self.assertEqual(result.stdout.decode(), "")
                self.assertEqual(result.returncode, 0, result.stderr)

    @needs("mandoc")
    def test_manual_page_lint_free(self):
        manual = os.path.join(self.unpacked, self.tops("Linux")[0], "share", "man", "man1",
                              "heap-explorer.1.gz")
        self.assert_manual(manual, VERSION)
        result = run_command(["mandoc", "-T", "lint", "-W", "style", manual])
        self.assertEqual(result.stdout + result.stderr, b"")
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    harness.main()

"""A whole release: the same bytes whoever makes it and from wherever, and each file usable."""

import base64
import collections
import concurrent.futures
import ctypes
import hashlib
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import harness
from harness import (TIMEOUT, Installed, buildinfo_name, linked_libraries, needs, output,
                     release_files, run_command, spawn, stop, unavailable, wasm_interface)

SOURCE = harness.setting("SOURCE_DIR")
# Whether the sources are a git clone, or else an unpacked source tarball, which lists its
# files and the time of the commit it was made from.
IN_GIT = os.path.exists(os.path.join(SOURCE, ".git"))
VERSION = harness.setting("VERSION")
# What the release leaves out of its builds, of whoever runs it, so do the suite's own:
# a Debian package build's dpkg-buildflags, for one, would reach every toolchain.
BUILD_ENVIRONMENT = ("CXX", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "DESTDIR", "CMAKE_GENERATOR",
                     "CMAKE_TOOLCHAIN_FILE", "CMAKE_BUILD_TYPE", "CMAKE_INSTALL_PREFIX")
NAME = f"heap-explorer-{VERSION}"
SOURCE_TARBALL = NAME + ".tar.gz"
SBOM = NAME + ".cdx.json"
# The build record of the source tarball, and of every file for no Debian architecture.
BUILDINFO_ALL = buildinfo_name(VERSION, "all")
# The table of platforms, read as the release and CI read it.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
import debian_packages  # noqa: E402  (found beside the table, in the sources)
import records  # noqa: E402
import sources  # noqa: E402
import table  # noqa: E402


def configure_builds(builds, folder):
    """What configuring each of builds in a folder of its own under folder writes down for the
    release, by the build's name; builds configure side by side."""
    env = {name: value for name, value in os.environ.items() if name not in BUILD_ENVIRONMENT}
    started = {}
    try:
        for name, toolchain, static, _ in builds:
            command = ["cmake", "-S", SOURCE, "-B", os.path.join(folder, name),
                       f"-DHEAP_EXPLORER_STATIC={'ON' if static else 'OFF'}"]
            if toolchain:
                command += ["--toolchain",
                            os.path.join(SOURCE, "cmake", "toolchains", toolchain + ".cmake")]
            started[name] = spawn(command, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        info = {}
        for name, proc in started.items():
            _, stderr = proc.communicate(timeout=RELEASE_TIMEOUT)
            if proc.returncode != 0:
                raise AssertionError(f"configuring {name} failed:\n{stderr.decode()}")
            with open(os.path.join(folder, name, "release-info.json"),
                      encoding="utf-8") as written:
                info[name] = json.load(written)
        return info
    finally:
        # A failure leaves none of the others running in the folder.
        for proc in started.values():
            stop(proc)


def major_version(compiler):
    """The major version of the named compiler, by which Debian names its packages."""
    if not shutil.which(compiler):
        return "(not installed)"
    return output(compiler, "-dumpversion").strip().split(".")[0]


def debian_architecture(toolchain):
    """The Debian architecture of a GNU toolchain, as dpkg-architecture names it."""
    if not shutil.which("dpkg-architecture"):
        return "(unknown)"
    return output("dpkg-architecture", "--host-type", toolchain, "--query",
                  "DEB_HOST_ARCH").strip()


def made_with(build, toolchain, packages, static=True):
    """The Debian packages a build's programs are made with, as Debian names them: by the
    compiler's version and, for a cross compiler, by what it builds for; the compiler's
    first, then the libraries whose code is linked in: of a dynamic program, only the C
    library's start-up code. A static program is linked with the C library of its
    architecture's own libc6-dev where the table names that among its packages, and
    otherwise with the cross compiler's copy; a dynamic one, built by dpkg-buildpackage
    with the cross compiler alone, always with the copy."""
    version = major_version(build["compiler"])
    if build["system"] == "WASI":
        return [f"clang-{version}", "wasi-libc", f"libc++-{version}-dev-wasm32",
                f"libclang-rt-{version}-dev-wasm32"]
    if build["system"] == "Windows":
        return [packages[0], f"mingw-w64-{build['processor'].replace('_', '-')}-dev"]
    if toolchain is None:
        made = [f"g++-{version}", "libc6-dev", f"libstdc++-{version}-dev"]
    else:
        architecture = debian_architecture(toolchain)
        libc = f"libc6-dev:{architecture}"
        made = [f"g++-{version}-{toolchain}",
                libc if static and libc in packages else f"libc6-dev-{architecture}-cross",
                f"libstdc++-{version}-dev-{architecture}-cross"]
    return made if static else made[:2]


# Each program archive: the program and its documents in its top folder, the README for its
# users, what runs the program here, and how input ends on its system.
Archive = collections.namedtuple("Archive", "program documents readme emulator end_of_input")
LINUX_DOCUMENTS = ["share/doc/heap-explorer/LICENSE", "share/doc/heap-explorer/NOTICES",
                   "share/doc/heap-explorer/README", "share/man/man1/heap-explorer.1.gz"]
# What each system's archive holds: its program and documents, its README, and how input
# ends there.
CONTENTS = {
    "Linux": ("bin/heap-explorer", LINUX_DOCUMENTS, "share/doc/heap-explorer/README", "Ctrl-D"),
    "Windows": ("heap-explorer.exe", ["LICENSE.txt", "NOTICES.txt", "README.txt"], "README.txt",
                "Ctrl-Z, then Enter"),
    "WASI": ("heap-explorer.wasm", ["LICENSE", "NOTICES", "README", "heap-explorer.wasm.js",
                                    "index.html", "loading.js", "page.js", "style.css",
                                    "wasi.js"], "README",
             "Ctrl-D"),
}
# What a release expects, from the table and what configuring each build writes down: the
# archives, by name; the Debian packages, by architecture, each with its name and what runs
# its program here; the Debian packages each file is made with; every file, once each or,
# should two builds name one file, as often as they name it; the modules, with the archive
# of the page that carries each; the Debian architecture of each file that the release's
# own build records hold, by its name; and the files that dpkg-buildpackage makes, each
# Debian package with its .buildinfo and .changes, by architecture.
Expected = collections.namedtuple("Expected", "archives packages made_with artifacts modules "
                                              "architectures dpkg_files")


def expected(rows, info):
    """What a release of the platforms in rows makes, given what configuring its builds
    wrote down."""
    archives, packages, made, artifacts = {}, {}, {}, [SOURCE_TARBALL, SBOM]
    modules, architectures, dpkg_files = {}, {SOURCE_TARBALL: "all"}, {}
    needs = {row["name"]: row["packages"] for row in rows}
    for name, toolchain, static, _ in table.builds(rows):
        build = info[name]
        row_packages = needs[name.removesuffix("-dynamic")]
        runner = shlex.split(table.toolchain(toolchain)["emulator"])
        if static:
            program, documents, readme, end = CONTENTS[build["system"]]
            archives[build["archive"]] = Archive(program, documents, readme, runner, end)
            if "module" in build:
                modules[build["module"]] = build["archive"]
            for artifact in [build["archive"], *filter(None, [build.get("module")])]:
                made[artifact] = made_with(build, toolchain, row_packages)
                artifacts.append(artifact)
                architectures[artifact] = build.get("architecture", "all")
            if "module" in build:
                notices = build["module"].removesuffix(".wasm") + "-NOTICES.txt"
                architectures[notices] = "all"
                artifacts.append(notices)
        else:
            package = release_files(toolchain, VERSION)[1]
            packages[build["architecture"]] = (package, runner)
            made[package] = made_with(build, toolchain, row_packages, static=False)
            dpkg_files[build["architecture"]] = dpkg_made(package)
            artifacts += dpkg_files[build["architecture"]]
    artifacts += [buildinfo_name(VERSION, one) for one in sorted(set(architectures.values()))]
    return Expected(archives, packages, made, sorted(artifacts), modules, architectures,
                    dpkg_files)


def dpkg_made(package):
    """What dpkg-buildpackage makes with a Debian package: it, its .buildinfo and .changes."""
    return [package] + [package.removesuffix(".deb") + end for end in (".buildinfo", ".changes")]


def release_names(rows):
    """Every file that a release of the platforms in rows holds, by the names that the README
    and docs/releases.md promise."""
    names = {SOURCE_TARBALL, BUILDINFO_ALL, SBOM, "SHA256SUMS"}
    for row in rows:
        archive, package, beside, buildinfo = release_files(row["toolchain"], VERSION)
        names |= {archive, *beside, buildinfo}
        if "dynamic" in row["programs"]:
            names |= set(dpkg_made(package))
    return sorted(names)


def top_folder(archive):
    """The top folder of an archive, named as the archive is."""
    return archive.removesuffix(".tar.gz").removesuffix(".zip")


PLATFORMS = table.read()
# The platform of this machine's own builds, which the cases that fail or are refused
# release alone.
NATIVE = [row for row in PLATFORMS if row["toolchain"] == "-"]


def installed(package):
    """Whether dpkg has installed the Debian package of that name."""
    return subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", package],
                          capture_output=True, text=True, timeout=60,
                          check=False).stdout.endswith("ok installed")


def lacking(rows):
    """Skips the test where this machine cannot release the platforms in rows and run their
    programs: names the Debian packages that the table gives for them and that are not
    installed, and each command that runs a program and is not found."""
    if not IN_GIT and not os.path.exists(os.path.join(SOURCE, "packaging", "source-files")):
        unavailable("needs the sources as a git clone or an unpacked source tarball, which "
                    "lists its files in packaging/source-files: these are neither")
    missing = [package for package in ["dpkg-dev", "file", *table.packages(rows)]
               if not installed(package)]
    if missing:
        unavailable(f"needs the Debian packages {', '.join(missing)}, as packaging/platforms "
                    "names them (see docs/releases.md)")
    for row in rows:
        emulator = table.toolchain(None if row["toolchain"] == "-" else row["toolchain"])[
            "emulator"].split()[:1]
        if emulator and not shutil.which(emulator[0]):
            unavailable(f"needs {emulator[0]}, which runs the {row['name']} programs "
                        "(for node, Debian's nodejs)")


# How long one release may take: the builds of the program, and their packages.
RELEASE_TIMEOUT = 300


def git(*args, cwd=SOURCE):
    """What git prints for the given command, run in cwd."""
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, check=True,
                          timeout=60).stdout


def source_files():
    """The sources' files, by their paths in the tree: what git tracks, or would once added,
    in a clone; what an unpacked source tarball lists."""
    if IN_GIT:
        listed = git("ls-files", "-z", "--cached", "--others", "--exclude-standard").decode()
        return [name for name in listed.split("\0") if name]
    with open(os.path.join(SOURCE, "packaging", "source-files"), encoding="utf-8") as listed:
        return listed.read().splitlines()


def clone(folder):
    """Clones the sources into folder, with the working tree's changes laid over and
    committed, as a release takes only what is committed. The commit is the same in every
    clone: it is dated as its parent, by the same author. Of an unpacked source tarball,
    which has no history, the clone is a repository of one commit, dated as the tarball."""
    if IN_GIT:
        git("clone", "--quiet", "--no-local", SOURCE, folder)
    else:
        os.makedirs(folder)
        git("init", "--quiet", cwd=folder)
    for name in source_files():
        path, copy = os.path.join(SOURCE, name), os.path.join(folder, name)
        if os.path.lexists(path):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(path, copy, follow_symlinks=False)
        elif os.path.lexists(copy):
            os.remove(copy)
    git("add", "--all", cwd=folder)
    if IN_GIT:
        if git("status", "--porcelain", cwd=folder):
            commit_all(folder, "The working tree's changes",
                       date=git("log", "-1", "--format=%cI", cwd=folder).decode().strip())
    else:
        with open(os.path.join(SOURCE, "packaging", "source-date-epoch"),
                  encoding="ascii") as stamp:
            commit_all(folder, "The source tarball", date=f"@{stamp.read().strip()} +0000")


def only_platforms(folder, rows):
    """Cuts the table of platforms in the clone in folder down to rows, and commits it."""
    path = os.path.join(folder, "packaging", "platforms")
    names = {row["name"] for row in rows}
    with open(path, encoding="utf-8") as table_file:
        lines = table_file.readlines()
    with open(path, "w", encoding="utf-8") as table_file:
        table_file.writelines(line for line in lines if line.startswith("#") or not line.split()
                              or line.split()[0] in names | {"name"})
    commit_all(folder, "Release only " + ", ".join(sorted(names)))


def commit_all(folder, message, date=None):
    """Commits every change in the clone in folder, by the tests, dated date where given."""
    author = {"NAME": "heap-explorer tests", "EMAIL": "tests@heap-explorer.invalid"}
    if date:
        author["DATE"] = date
    env = dict(os.environ, **{f"GIT_{role}_{key}": value for role in ("AUTHOR", "COMMITTER")
                              for key, value in author.items()})
    subprocess.run(["git", "commit", "--quiet", "--no-verify", "--all", "--message", message],
                   cwd=folder, env=env, check=True, timeout=60, capture_output=True)


def path_without(folder, *hidden):
    """A PATH with every command of this one but those hidden, as links in folder."""
    os.makedirs(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            command = os.path.join(directory, name)
            link = os.path.join(folder, name)
            if name not in hidden and os.access(command, os.X_OK) and not os.path.lexists(link):
                os.symlink(command, link)
    return folder


# Where this suite's releases keep the source packages they fetch, which one release at a
# time uses: gone when the suite ends.
SOURCE_CACHE = tempfile.TemporaryDirectory()


def release(source, *args, umask=0o022, env=None, preexec=None, epoch=None):
    """Runs packaging/release of the given tree, with SOURCE_DATE_EPOCH only where epoch
    gives it, keeping the sources it fetches in the suite's cache unless env names another."""
    env = {name: value for name, value in (env or os.environ).items()
           if name != "SOURCE_DATE_EPOCH"}
    env.setdefault("HEAP_EXPLORER_SOURCE_CACHE", SOURCE_CACHE.name)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch

    def start():
        if preexec:
            preexec()
        os.umask(umask)

    return run_command([os.path.join(source, "packaging", "release"), *args],
                       timeout=RELEASE_TIMEOUT, env=env, preexec_fn=start)


def released(source, *args, **kwargs):
    """Runs packaging/release of the given tree, and fails the test if it fails; what it
    said on standard error."""
    result = release(source, *args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"packaging/release failed:\n{result.stderr.decode()}")
    return result.stderr.decode()


def as_account(name, home):
    """Sets up a release run by the named account, with home as its HOME."""
    account = pwd.getpwnam(name)
    for parent, folders, files in os.walk(home):
        for entry in [parent, *(os.path.join(parent, entry) for entry in folders + files)]:
            os.lchown(entry, account.pw_uid, account.pw_gid)

    def become():
        os.setgroups([])
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)

    return become, dict(os.environ, HOME=home, USER=name, LOGNAME=name,
                        HEAP_EXPLORER_SOURCE_CACHE=os.path.join(home, "sources"))


def own_mounts(test):
    """Puts this suite in a mount namespace of its own, where what it mounts is seen by no
    other process and is gone when it ends, however it ends; skips test where there can be
    none. A mount namespace copies how each mount's changes spread: / is made private first,
    which it can be only where it is a mount point."""
    if os.geteuid() != 0:
        test.skipTest("needs root, to mount a file system")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        test.skipTest(f"cannot make a mount namespace: {os.strerror(ctypes.get_errno())}")
    private = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True,
                             timeout=60, check=False)
    if private.returncode != 0:
        test.skipTest("needs / to be a mount point, as a machine's or a container's is (a "
                      "plain chroot's is not), to keep its mounts to itself: "
                      + private.stderr.strip())


def carried(dist):
    """The Debian source packages that a release carries: each .dsc, and the files it names."""
    names = []
    for dsc in sorted(name for name in os.listdir(dist) if name.endswith(".dsc")):
        with open(os.path.join(dist, dsc), encoding="utf-8") as text:
            sums = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text.read(), re.MULTILINE)
        names += [dsc] + [line.split()[-1] for line in sums.group(1).splitlines()]
    return names


def dpkg_field(package, field):
    """What dpkg-query shows of the Debian package installed by that name (name:architecture
    for another architecture's) in the format field: of a package installed for several
    architectures, which dpkg keeps at one version, of the first."""
    return output("dpkg-query", "--show", f"--showformat={field}\n", package,
                  timeout=60).splitlines()[0]


def version_of(package):
    """The version of the Debian package installed by that name."""
    return dpkg_field(package, "${Version}")


def qualified(component):
    """The Debian package that a component of the bill of materials is, by the name dpkg
    gives it: with its architecture where that is foreign to this machine's."""
    architecture = re.search(r"[?&]arch=([^&]+)", component["purl"]).group(1)
    native = output("dpkg", "--print-architecture", timeout=60).strip()
    return (component["name"] if architecture in (native, "all")
            else f"{component['name']}:{architecture}")


def buildinfo_fields(path):
    """The fields of a .buildinfo, as Dpkg::Control reads it; fails where it writes the file
    out again otherwise, or reads it as anything but one paragraph."""
    read_back = output("perl", "-MDpkg::Control", "-MJSON::PP", "-e", """
        my $buildinfo = Dpkg::Control->new(type => CTRL_FILE_BUILDINFO);
        open(my $file, "<", $ARGV[0]) or die;
        $buildinfo->parse($file, $ARGV[0]) or die "no paragraph";
        die "more than one paragraph" unless eof($file);
        my %fields = map { $_ => $buildinfo->{$_} } keys %$buildinfo;
        print JSON::PP->new->canonical->encode([\\%fields, $buildinfo->output]);
        """, path)
    fields, written = json.loads(read_back)
    if written != read(path).decode():
        raise AssertionError(f"Dpkg::Control writes {path} out otherwise:\n{written}")
    return fields


def genbuildinfo_closure(packages, folder):
    """What dpkg-genbuildinfo lists as installed for a build that depends on packages."""
    os.makedirs(os.path.join(folder, "source", "debian"))
    write(os.path.join(folder, "source", "debian", "control"),
          "Source: closure\nBuild-Depends: " + ", ".join(packages)
          + "\n\nPackage: closure\nArchitecture: any\nDescription: a closure\n .\n")
    write(os.path.join(folder, "source", "debian", "changelog"),
          "closure (1) unstable; urgency=medium\n\n  * A closure.\n\n"
          " -- heap-explorer tests <tests@heap-explorer.invalid>  "
          "Mon, 21 Dec 2026 00:00:00 +0000\n")
    write(os.path.join(folder, "source", "debian", "files"), "closure_1_amd64.deb misc optional\n")
    write(os.path.join(folder, "closure_1_amd64.deb"), "")
    written = output("dpkg-genbuildinfo", "-O", "--build=any", cwd=os.path.join(folder, "source"))
    return [line.strip().rstrip(",") for line in
            written.partition("\nInstalled-Build-Depends:\n")[2].partition("\nEnvironment:")[0]
            .splitlines()]


def built_with(field):
    """The X-Built-With field of a build record: by file, the lines that follow its name."""
    made, artifact = {}, None
    for line in field.strip("\n").splitlines():
        if line.startswith(" "):
            made[artifact] += line.strip() + "\n"
        else:
            artifact = line.removesuffix(":")
            made[artifact] = ""
    return made


def write(path, text):
    """Writes text into a new file at path, making the folders it needs."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def read(path):
    with open(path, "rb") as content:
        return content.read()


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
        # under another umask, with its own HOME and output folder.
        home = os.path.join(cls.scratch.name, "home")
        second = os.path.join(home, "elsewhere", "second")
        cls.other = os.path.join(home, "out")
        clone(second)
        preexec, env = (None, None)
        if os.geteuid() == 0:
            preexec, env = as_account("nobody", home)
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
        self.assertEqual(sorted(set(os.listdir(self.dist)) - set(carried(self.dist))),
                         release_names(PLATFORMS))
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
                        with open(self.artifact(dsc), encoding="utf-8") as text:
                            sums = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text.read(),
                                             re.MULTILINE).group(1)
                        listed = "".join(f"{digest}  {name}\n" for digest, _, name in
                                         (line.split() for line in sums.splitlines()))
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




def left_running(marker):
    """The processes whose command line names marker."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if os.fsencode(marker) in cmdline.read():
                    found.append(pid)
        except OSError:  # gone already
            pass
    return found


class ReleaseCase:
    """What the cases of a release of a clone of the sources share: a scratch folder with its
    own TMPDIR, which must be left empty."""

    def setUp(self):
        lacking(NATIVE)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.source = os.path.join(self.scratch, "source")
        clone(self.source)
        # What is refused or fails is the same however many platforms are released.
        only_platforms(self.source, NATIVE)
        self.tmp = os.path.join(self.scratch, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def run_release(self, *args, epoch=None):
        return release(self.source, *args, env=self.env, epoch=epoch)

    def start_release(self, out):
        """Starts a release into out, and returns once its builds are under way, in the
        work folder in TMPDIR."""
        # With SIGINT as it is by default, however this suite was started: a shell that
        # started it in the background, or nohup, has it ignored, which the release would
        # inherit and could not undo.
        proc = spawn([os.path.join(self.source, "packaging", "release"), out], env=self.env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(stop, proc)
        deadline = time.monotonic() + TIMEOUT
        while len(left_running(self.tmp)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        return proc

    def assert_left_as_it_was(self, out, beside):
        """Checks that out holds what it held (None: that it is not there), that no folder
        of the release is left beside it, and that nothing is left running or in TMPDIR."""
        if beside is None:
            self.assertFalse(os.path.lexists(out))
        else:
            self.assertEqual(sorted(os.listdir(out)), beside)
        self.assertEqual([name for name in os.listdir(os.path.dirname(out))
                          if name.startswith(f".{os.path.basename(out)}.part.")], [])
        deadline = time.monotonic() + TIMEOUT
        while left_running(self.tmp) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(left_running(self.tmp), [])
        self.assertEqual(os.listdir(self.tmp), [])


class Refusals(ReleaseCase, unittest.TestCase):
    """What is refused before anything is built: each says why, and changes nothing."""

    def test_help_and_bad_arguments(self):
        cases = [(["--help"], 0, b"Usage: packaging/release [--sign KEY] [DIR]"),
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

    def test_a_mount_point(self):
        # A finished release is renamed onto DIR, which cannot be done to a mount point: it
        # is refused before anything is built. The mount is made in a mount namespace of the
        # suite's own.
        own_mounts(self)
        out = os.path.join(self.scratch, "mounted")
        os.makedirs(out)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", out], timeout=60, check=True)
        self.addCleanup(subprocess.run, ["umount", out], timeout=60, check=True)
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{out} is a mount point".encode(), result.stderr)
        self.assert_left_as_it_was(out, [])

    def test_a_row_whose_toolchain_file_is_missing(self):
        # Named with CMake's own reason, among what the release misses.
        with open(os.path.join(self.source, "packaging", "platforms"), "a",
                  encoding="utf-8") as rows:
            rows.write("mips mips-linux-gnu static g++-mips-linux-gnu\n")
        commit_all(self.source, "A row without its toolchain file")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rb"\n  a toolchain file that works: cmake/toolchains/"
                         rb"mips-linux-gnu\.cmake: CMake Error at [^\n]*include could not find "
                         rb"requested file: [^\n]*mips-linux-gnu\.cmake\n")
        self.assert_left_as_it_was(out, None)

    def test_uncommitted_changes(self):
        with open(os.path.join(self.source, "main.cpp"), "a", encoding="ascii") as source:
            source.write("// not committed\n")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, rb"changes that are not committed.*\n M main\.cpp\n")
        self.assert_left_as_it_was(out, None)


class Failures(ReleaseCase, unittest.TestCase):
    """What goes wrong while a release is made: it says what, ends all it started, and
    leaves DIR as it was."""

    def test_a_failing_build_says_what_failed(self):
        with open(os.path.join(self.source, "main.cpp"), "a", encoding="ascii") as source:
            source.write("#error broken on purpose\n")
        commit_all(self.source, "Break the build")
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"broken on purpose", result.stderr)
        self.assertRegex(result.stderr, rb"\npackaging/release: the [a-z0-9-]+ build failed")
        self.assert_left_as_it_was(out, None)

    def test_an_interrupt_ends_every_build(self):
        out = os.path.join(self.scratch, "out")
        for name, number, status in [("Ctrl-C", signal.SIGINT, 130),
                                     ("SIGTERM", signal.SIGTERM, 143)]:
            with self.subTest(name):
                proc = self.start_release(out)
                proc.send_signal(number)
                _, stderr = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, status, stderr)
                self.assert_left_as_it_was(out, None)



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
                        timeout=60, check=False)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                        "heap-explorer tests <tests@heap-explorer.invalid>", "ed25519", "sign",
                        "never"], env=self.env, timeout=60, check=True, capture_output=True)
        listed = output("gpg", "--batch", "--with-colons", "--list-secret-keys", env=self.env)
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.MULTILINE).group(1)

    def test_a_signed_release_verifies_and_a_changed_byte_does_not(self):
        out = os.path.join(self.scratch, "out")
        result = self.run_release("--sign", "tests@heap-explorer.invalid", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"SHA256SUMS is signed, in SHA256SUMS.asc, by the key {self.fingerprint}"
                      .encode(), result.stdout)
        self.assertEqual(sorted(os.listdir(out)), sorted(release_names(NATIVE)
                                                         + ["SHA256SUMS.asc"]))
        keyring = os.path.join(self.scratch, "keyring.gpg")
        with open(keyring, "wb") as exported:
            exported.write(subprocess.run(["gpg", "--export", self.fingerprint], env=self.env,
                                          timeout=60, check=True,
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
                        "never"], env=self.env, timeout=60, check=True, capture_output=True)
        out = os.path.join(self.scratch, "out")
        result = self.run_release("--sign", "certifier@heap-explorer.invalid", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, rb"packaging/release: cannot sign with the key "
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


class FilledFolder(ReleaseCase, unittest.TestCase):
    """A DIR that something else fills while the release is made."""

    def test_a_folder_filled_meanwhile_is_left_as_it_is(self):
        # As when two releases are made into one DIR at once: the first to finish wins.
        out = os.path.join(self.scratch, "out")
        proc = self.start_release(out)
        write(os.path.join(out, "other.txt"), "another release's file\n")
        _, stderr = proc.communicate(timeout=RELEASE_TIMEOUT)
        self.assertEqual(proc.returncode, 1, stderr)
        self.assertIn(b"was filled while the release was made", stderr)
        self.assert_left_as_it_was(out, ["other.txt"])



class FailingRecord(ReleaseCase, unittest.TestCase):
    """Steps that fail once every build is made: the record of how they were made, and
    the check of what is written into the release."""

    def test_a_copy_that_differs_from_what_was_made_fails(self):
        # A cp that adds a byte to each tarball it copies into the folder beside DIR, as a
        # failing disk might: the copies no longer match the checksums of what was made.
        stand_in = os.path.join(self.scratch, "bin")
        write(os.path.join(stand_in, "cp"), f"""#!/bin/sh
{shutil.which("cp")} "$@" || exit
for last; do :; done
case "$last" in
*.tar.gz.part) printf x >>"$last" ;;
esac
""")
        os.chmod(os.path.join(stand_in, "cp"), 0o755)
        self.env["PATH"] = stand_in + os.pathsep + self.env["PATH"]
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{SOURCE_TARBALL}: FAILED".encode(), result.stderr)
        self.assertIn(f"packaging/release: writing the release beside {out} failed".encode(),
                      result.stderr)
        self.assert_left_as_it_was(out, None)

    def test_a_failing_record_of_the_tools_says_so(self):
        # A dpkg-query that knows the packages of everything but strip, which only the
        # record of each file asks it for, once every build is made.
        stand_in = os.path.join(self.scratch, "bin")
        write(os.path.join(stand_in, "dpkg-query"), f"""#!/bin/sh
case "$*" in
*--search*strip*) echo "dpkg-query: no path found matching pattern $*" >&2; exit 1 ;;
esac
exec {shutil.which("dpkg-query")} "$@"
""")
        os.chmod(os.path.join(stand_in, "dpkg-query"), 0o755)
        self.env["PATH"] = stand_in + os.pathsep + self.env["PATH"]
        out = os.path.join(self.scratch, "out")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, rb"\Apackaging/release: recording what \S+ is made "
                         rb"with failed: no Debian package installed /\S*strip\n\Z")
        self.assert_left_as_it_was(out, None)



class FullDisk(ReleaseCase, unittest.TestCase):
    """A disk that fills while the release is written into place."""

    def test_a_full_disk_leaves_the_previous_release(self):
        own_mounts(self)
        disk = os.path.join(self.scratch, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", disk],
                                 capture_output=True, timeout=60, check=False)
        if mounted.returncode != 0:
            unavailable(f"cannot mount a tmpfs: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", disk], timeout=60, check=True)
        # A good release, made before; then the disk shrinks to leave 64 KiB free, less than
        # the program's archive, the first file written, takes.
        released(self.source, os.path.join(disk, "old"), env=self.env)
        usage = os.statvfs(disk)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        subprocess.run(["mount", "-o", f"remount,size={used // 1024 + 64}k", disk],
                       timeout=60, check=True)
        out = os.path.join(disk, "new")
        result = self.run_release(out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"No space left on device", result.stderr)
        self.assertIn(b"packaging/release: writing the release beside", result.stderr)
        self.assert_left_as_it_was(out, None)
        check = run_command(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                            cwd=os.path.join(disk, "old"))
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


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

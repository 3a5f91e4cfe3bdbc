"""What the release suites share: the sources cloned and released, what a release of the
table's platforms is expected to make, and the tools that read what it made."""

import collections
import ctypes
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness
from harness import (TIMEOUT, buildinfo_name, output, release_files, run_command, spawn, stop,
                     unavailable)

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
# The table of platforms, read as the release and CI read it, and the release's own
# modules, found beside it in the sources.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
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
                                    *harness.PAGE_FILES], "README", "Ctrl-D"),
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
    gives it, keeping the sources it fetches in the suite's cache unless env names another.
    Python may write its compiled modules, as it does on most machines: one that the
    builds leave in the sources must not reach the release."""
    env = {name: value for name, value in (env or os.environ).items()
           if name not in ("SOURCE_DATE_EPOCH", "PYTHONDONTWRITEBYTECODE")}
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


def dsc_sums(path):
    """The files that a .dsc names, each as its SHA-256, size and name."""
    with open(path, encoding="utf-8") as text:
        sums = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text.read(), re.MULTILINE)
    return [tuple(line.split()) for line in sums.group(1).splitlines()]


def carried(dist):
    """The Debian source packages that a release carries: each .dsc, and the files it names."""
    names = []
    for dsc in sorted(name for name in os.listdir(dist) if name.endswith(".dsc")):
        names += [dsc] + [name for _, _, name in dsc_sums(os.path.join(dist, dsc))]
    return names


def own_files(dist):
    """The files of a release but the Debian sources it carries, which the archive serves on
    some machines and not on others, sorted."""
    return sorted(set(os.listdir(dist)) - set(carried(dist)))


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
        self.env = dict(os.environ, TMPDIR=self.tmp, HEAP_EXPLORER_SOURCE_CACHE=SOURCE_CACHE.name)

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

"""What the release suites share: the sources cloned and released, the names of the files a
release promises, and the tools that read what it made."""

import ctypes
import errno
import functools
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import harness
from harness import (output, release_files, run_command, spawn, stop, unavailable,
                     wait_until)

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
# The Debian source package's name, at the version its changelog gives.
DEBIAN_NAME = f"heap-explorer_{VERSION}-1"
SOURCE_TARBALL = NAME + ".tar.gz"
SBOM = NAME + ".cdx.json"
# The table of platforms, read as the release and CI read it, and the release's own
# modules, found beside it in the sources.
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
import table  # noqa: E402


def dpkg_show(package, *attributes):
    """What dpkg-query shows of an installed Debian package (name:architecture for another
    architecture's), each of the attributes (${Version}, say), a tab between them."""
    return output("dpkg-query", "--show", "--showformat=" + "\t".join(attributes) + "\n",
                  package, timeout=harness.TIMEOUT).splitlines()[0]


def carried_source():
    """The name of the Debian package of the complete source of the GNU C Library that the
    static Linux programs link, at its version, which a release carries."""
    version = dpkg_show("libc6-dev", "${source:Version}")
    return f"glibc-source_{version.partition(':')[2] or version}_all.deb"


def release_names(rows):
    """Every file that a release of the platforms in rows holds, by the names that the README
    and docs/releases.md promise."""
    names = {SOURCE_TARBALL, SBOM, "SHA256SUMS", f"{DEBIAN_NAME}.dsc",
             f"{DEBIAN_NAME}.debian.tar.xz", f"heap-explorer_{VERSION}.orig.tar.gz",
             carried_source()}
    for row in rows:
        archive, package, beside = release_files(row["toolchain"], VERSION)
        names |= {archive, *beside}
        if "dynamic" in row["programs"]:
            names |= {package} | {package.removesuffix(".deb") + end
                                  for end in (".buildinfo", ".changes")}
    return sorted(names)


def top_folder(archive):
    """The top folder of an archive, named as the archive is."""
    return archive.removesuffix(".tar.gz").removesuffix(".zip")


PLATFORMS = table.read()
# The platform of this machine's own builds, and its static program alone, the least a
# release can build, which the cases that fail or are refused release: what is refused or
# fails is the same however much is built.
NATIVE = [row for row in PLATFORMS if row["toolchain"] == "-"]
LEAST = [dict(row, programs=["static"]) for row in NATIVE]
# Where the release that the suites read is made once, by test_release.py's Made, signed
# with the suites' key: its files in dist, and the commit it was made of and the key's
# public part beside them.
MADE = os.path.join(harness.setting("BUILD_DIR"), "release")
MADE_DIST = os.path.join(MADE, "dist")
# The user ID of the suites' key, a throwaway key without a passphrase.
KEY = "heap-explorer tests <tests@heap-explorer.invalid>"


@functools.cache
def installed(package):
    """Whether dpkg has installed the Debian package of that name, as it had when first
    asked: every case asks, and no suite installs any."""
    return subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", package],
                          capture_output=True, text=True, timeout=harness.TIMEOUT,
                          check=False).stdout.endswith("ok installed")


def cloneable():
    """Skips the test where the sources cannot be cloned: where they are neither a git clone
    nor an unpacked source tarball."""
    if not IN_GIT and not os.path.exists(os.path.join(SOURCE, "packaging", "source-files")):
        unavailable("needs the sources as a git clone or an unpacked source tarball, which "
                    "lists its files in packaging/source-files: these are neither")


def lacking(rows):
    """Skips the test where this machine cannot release the platforms in rows and run their
    programs: names the Debian packages that the table gives for them and that are not
    installed, and each command that runs a program and is not found."""
    cloneable()
    missing = [package for package in [*RELEASE_PACKAGES, *table.packages(rows)]
               if not installed(package)]
    if missing:
        unavailable(f"needs the Debian packages {', '.join(missing)}, as docs/releases.md and "
                    "packaging/platforms name them")
    if not os.path.isdir(os.path.join(NODE_MODULES, "@cyclonedx", "cyclonedx-library")):
        unavailable("needs @cyclonedx/cyclonedx-library: run npm ci in the sources' folder")
    for row in rows:
        emulator = table.toolchain(None if row["toolchain"] == "-" else row["toolchain"])[
            "emulator"][:1]
        if emulator and not shutil.which(emulator[0]):
            unavailable(f"needs {emulator[0]}, which runs the {row['name']} programs "
                        "(for node, Debian's nodejs)")


# What a release needs beside the platforms' packages, as docs/releases.md names it.
RELEASE_PACKAGES = ("dpkg-dev", "debhelper", "build-essential", "faketime", "file", "zip",
                    "strip-nondeterminism", "python3-debian")
# The npm packages that the release makes the bill of materials with, which clones of the
# sources find here.
NODE_MODULES = os.path.join(SOURCE, "node_modules")
# The npm packages that the release itself needs.
RELEASE_NPM = ("@cyclonedx/cyclonedx-library",)


def npm_folder(near, name):
    """The folder of the npm package name, as node finds it from the folder near: in the
    node_modules of near or of the nearest of its parents within the sources."""
    while True:
        folder = os.path.join(near, "node_modules", name)
        if os.path.isfile(os.path.join(folder, "package.json")):
            return folder
        if near == SOURCE:
            raise AssertionError(f"npm ci left no {name} in {SOURCE}")
        near = os.path.dirname(near)


def npm_copy(folder):
    """Copies the release's npm packages, and what they depend on, from the sources into
    folder/node_modules, for an account that may not read the sources; that folder."""
    found, wanted = set(), [(SOURCE, name) for name in RELEASE_NPM]
    while wanted:
        package = npm_folder(*wanted.pop())
        if package not in found:
            found.add(package)
            with open(os.path.join(package, "package.json"), encoding="utf-8") as manifest:
                wanted += [(package, name) for name in json.load(manifest).get(
                    "dependencies", {})]
    # A package's own node_modules is copied only as far as it holds what is needed.
    for package in sorted(found):
        shutil.copytree(package, os.path.join(folder, os.path.relpath(package, SOURCE)),
                        ignore=shutil.ignore_patterns("node_modules"), dirs_exist_ok=True)
    return os.path.join(folder, "node_modules")


# How long one release may take, its builds and packages, before it is taken to hang.
RELEASE_TIMEOUT = harness.LONG_TIMEOUT


def git(*args, cwd=SOURCE):
    """What git prints for the given command, run in cwd."""
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, check=True,
                          timeout=harness.TIMEOUT).stdout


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
    with open(os.path.join(folder, "packaging", "platforms"), "w",
              encoding="utf-8") as table_file:
        table_file.writelines(" ".join(",".join(row[column]) if isinstance(row[column], list)
                                       else row[column] for column in table.COLUMNS) + "\n"
                              for row in [dict(zip(table.COLUMNS, table.COLUMNS)), *rows])
    commit_all(folder, "Release only " + ", ".join(row["name"] for row in rows))


def commit_all(folder, message, date=None):
    """Commits every change in the clone in folder, by the tests, dated date where given."""
    author = {"NAME": "heap-explorer tests", "EMAIL": "tests@heap-explorer.invalid"}
    if date:
        author["DATE"] = date
    env = dict(os.environ, **{f"GIT_{role}_{key}": value for role in ("AUTHOR", "COMMITTER")
                              for key, value in author.items()})
    subprocess.run(["git", "commit", "--quiet", "--no-verify", "--all", "--message", message],
                   cwd=folder, env=env, check=True, timeout=harness.TIMEOUT, capture_output=True)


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
    """Runs packaging/release.py of the given tree, with SOURCE_DATE_EPOCH only where epoch
    gives it, keeping the sources it fetches in the suite's cache unless env names another.
    Python may write its compiled modules, as it does on most machines: one that the
    builds leave in the sources must not reach the release."""
    env = {name: value for name, value in (env or os.environ).items()
           if name not in ("SOURCE_DATE_EPOCH", "PYTHONDONTWRITEBYTECODE")}
    env.setdefault("HEAP_EXPLORER_SOURCE_CACHE", SOURCE_CACHE.name)
    env.setdefault("NODE_PATH", NODE_MODULES)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch

    def start():
        if preexec:
            preexec()
        os.umask(umask)

    return run_command([os.path.join(source, "packaging", "release.py"), *args],
                       timeout=RELEASE_TIMEOUT, env=env, preexec_fn=start)


def released(source, *args, **kwargs):
    """Runs packaging/release.py of the given tree, and fails the test if it fails; what it
    said on standard error."""
    result = release(source, *args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"packaging/release.py failed:\n{result.stderr.decode()}")
    return result.stderr.decode()


def as_account(name, home, env=None):
    """Sets up a release run by the named account, with home as its HOME, in env (by
    default, this process's environment)."""
    account = pwd.getpwnam(name)
    for parent, folders, files in os.walk(home):
        for entry in [parent, *(os.path.join(parent, entry) for entry in folders + files)]:
            os.lchown(entry, account.pw_uid, account.pw_gid)

    def become():
        os.setgroups([])
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)

    return become, dict(env or os.environ, HOME=home, USER=name, LOGNAME=name,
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
                             timeout=harness.TIMEOUT, check=False)
    if private.returncode != 0:
        test.skipTest("needs / to be a mount point, as a machine's or a container's is (a "
                      "plain chroot's is not), to keep its mounts to itself: "
                      + private.stderr.strip())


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


def signing_tools():
    """Skips the test where gpg, which signs a release, or gpgv, which verifies it, is
    missing."""
    if not (shutil.which("gpg") and shutil.which("gpgv")):
        unavailable("needs gpg and gpgv (Debian packages gnupg and gpgv)")


def signing_key(test, env, uid=KEY, usage="sign"):
    """Makes a key of uid without a passphrase, for usage, in the keyring of env's GNUPGHOME,
    whose agent ends with test; its fingerprint."""
    signing_tools()
    os.makedirs(env["GNUPGHOME"], 0o700, exist_ok=True)
    test.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=env,
                    timeout=harness.TIMEOUT, check=False)
    subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-generate-key", uid,
                    "ed25519", usage, "never"], env=env, timeout=harness.TIMEOUT, check=True,
                   capture_output=True)
    listed = output("gpg", "--batch", "--with-colons", "--list-secret-keys", uid, env=env)
    return re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.MULTILINE).group(1)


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


def writing_end(fifo):
    """The FIFO opened for writing, as a file; None while no process has it open to read."""
    try:
        return open(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK), "w", encoding="ascii")
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        return None


# The clone of the sources that releases LEAST, made once for the suite, which each
# ReleaseCase copies: gone when the suite ends.
LEAST_CLONE = tempfile.TemporaryDirectory()


def least_clone():
    """The suite's clone of the sources that releases LEAST, made the first time it is asked
    for."""
    folder = os.path.join(LEAST_CLONE.name, "source")
    if not os.path.exists(folder):
        clone(folder)
        only_platforms(folder, LEAST)
    return folder


class ReleaseCase:
    """What the cases of a release of a clone of the sources share: a clone that releases
    LEAST, the case's own copy, and a scratch folder with its own TMPDIR, which must be left
    empty."""

    def setUp(self):
        lacking(NATIVE)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.source = os.path.join(self.scratch, "source")
        shutil.copytree(least_clone(), self.source, symlinks=True)
        self.tmp = os.path.join(self.scratch, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp, HEAP_EXPLORER_SOURCE_CACHE=SOURCE_CACHE.name,
                        NODE_PATH=NODE_MODULES)

    def run_release(self, *args, epoch=None):
        return release(self.source, *args, env=self.env, epoch=epoch)

    def start_release(self, out):
        """Starts a release into out, and returns once its first build holds before it is
        configured, until a line is written into the gate it returns beside the release: a
        FIFO that a cmake of the test's own reads before it configures that build."""
        held = tempfile.mkdtemp(dir=self.scratch)
        gate = os.path.join(held, "gate")
        os.mkfifo(gate)
        write(os.path.join(held, "cmake"), f"""#!/bin/sh
if [ "$1" = -B ] && ! [ -e {gate}.passed ]; then
    read -r _ <{gate}
    : >{gate}.passed
fi
exec {shutil.which("cmake")} "$@"
""")
        os.chmod(os.path.join(held, "cmake"), 0o755)
        # With SIGINT as it is by default, however this suite was started: a shell that
        # started it in the background, or nohup, has it ignored, which the release would
        # inherit and could not undo.
        proc = spawn([os.path.join(self.source, "packaging", "release.py"), out],
                     env=dict(self.env, PATH=held + os.pathsep + self.env["PATH"]),
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(stop, proc)
        # The gate opens for writing once the build holds at its other end.
        opened = wait_until(lambda: writing_end(gate), "the release's first build")
        self.addCleanup(opened.close)
        return proc, opened

    def assert_left_as_it_was(self, out, beside):
        """Checks that out holds what it held (None: that it is not there), that no folder
        of the release is left beside it, and that nothing is left running or in TMPDIR."""
        if beside is None:
            self.assertFalse(os.path.lexists(out))
        else:
            self.assertEqual(sorted(os.listdir(out)), beside)
        self.assertEqual([name for name in os.listdir(os.path.dirname(out))
                          if name.startswith(f".{os.path.basename(out)}.part.")], [])
        wait_until(lambda: not left_running(self.tmp), "what the release started to end")
        self.assertEqual(os.listdir(self.tmp), [])

#!/usr/bin/python3
"""Makes a release of heap-explorer in DIR: the source tarball and the Debian source package
made of it; for each platform that packaging/platforms lists, its static program's archive
(a tarball for Linux, a zip for Windows, and for WebAssembly the page's zip and the module on
its own) and its dynamic program's Debian package, built from that source package, where it
has one; the complete source of the LGPL code that the static programs carry, as Debian
packages it; a CycloneDX bill of materials; and SHA256SUMS.

It is a thin layer over the tools whose job each step is: CMake and CPack build and pack the
programs, GNU tar and gzip (zip and strip-nondeterminism) pack the archives, dpkg-source and
dpkg-buildpackage make the source package and the .debs, apt fetches the LGPL code's source,
and the CycloneDX library writes the bill of materials. What it reads of each build, CMake's
file API gives.

The same sources and Debian packages give the same bytes, whoever runs it, wherever, under
any umask: every time stamp is SOURCE_DATE_EPOCH, which is otherwise the last commit's time in
a git clone, or the time the source tarball records. Nothing is ever half made under DIR's
name: the release is made in a folder beside DIR and renamed into place whole once its
checksums check. A failure, or an interrupt, leaves DIR as it was.
"""

import dataclasses
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# It runs from the sources, which it leaves as they were: no compiled modules beside it.
sys.dont_write_bytecode = True
try:
    from debian import copyright, deb822
except ImportError:
    copyright = deb822 = None
import notices  # noqa: E402
import table  # noqa: E402

USAGE = """Usage: packaging/release.py [--sign KEY] [DIR]
       packaging/release.py --plan
Makes a release of heap-explorer in DIR (by default, dist at the top of the source tree),
which must not exist or be empty. SOURCE_DATE_EPOCH, when set, dates every file in it.
--sign KEY signs SHA256SUMS with the OpenPGP key KEY of gpg's keyring, in SHA256SUMS.asc;
without it, the release is unsigned.
--plan prints the builds it makes, a line each: the folder's name, the toolchain (- for
this machine), ON for the static program or OFF for the dynamic one, and the compiler's
Debian package."""
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# What a build from the source tarball needs that git would otherwise give: the release's
# time, its commit, and the list of its files.
STAMP, COMMIT_STAMP, MANIFEST = ("packaging/source-date-epoch", "packaging/source-commit",
                                 "packaging/source-files")
# The times that every archive format can hold: zip's dates run from 1980 through 2107.
EARLIEST, LATEST = 315532800, 4354819199
# What is left out of the builds, of whoever runs the release: what CMake and the compilers
# read, and what dpkg records in a .buildinfo, but the locale and SOURCE_DATE_EPOCH, which
# the release sets. So are all of dpkg's own DEB_ and DPKG_ settings.
UNSET = ("CC", "CPP", "CXX", "OBJC", "OBJCXX", "PC", "FC", "M2C", "AS", "LD", "AR", "RANLIB",
         "MAKE", "AWK", "LEX", "YACC", "ASFLAGS", "CFLAGS", "CPPFLAGS", "CXXFLAGS",
         "OBJCFLAGS", "OBJCXXFLAGS", "GCJFLAGS", "DFLAGS", "FFLAGS", "LDFLAGS", "ARFLAGS",
         "MAKEFLAGS", "MFLAGS", "LD_LIBRARY_PATH", "LANG", "LANGUAGE", "DESTDIR",
         "CMAKE_GENERATOR", "CMAKE_TOOLCHAIN_FILE", "CMAKE_BUILD_TYPE", "CMAKE_INSTALL_PREFIX")
# The commands that the release runs itself, beside each build's own, and their packages.
COMMANDS = [("cmake", "cmake"), ("cpack", "cmake"), ("make", "make"), ("tar", "tar"),
            ("gzip", "gzip"), ("zip", "zip"), ("strip-nondeterminism", "strip-nondeterminism"),
            ("dpkg-query", "dpkg"), ("dpkg-deb", "dpkg"), ("dpkg-source", "dpkg-dev"),
            ("dpkg-buildpackage", "dpkg-dev"), ("dpkg-genbuildinfo", "dpkg-dev"),
            ("dpkg-parsechangelog", "dpkg-dev"),
            ("dh", "debhelper"), ("faketime", "faketime"), ("apt-get", "apt"),
            ("apt-cache", "apt"), ("sha256sum", "coreutils"), ("node", "nodejs")]
# The file API's queries of every static build: what configuring it found.
QUERY = {"requests": [{"kind": "cache", "version": 2}, {"kind": "codemodel", "version": 2},
                      {"kind": "toolchains", "version": 1}]}
CLIENT = "client-heap-explorer-release"


# How the release names itself in what it says.
ME = "packaging/release.py"


class Failed(Exception):
    """A release that cannot go on: what to say, a line each, on standard error, after the
    end of a failed step's output where there is one."""

    def __init__(self, first, *lines, output=()):
        super().__init__("\n".join([*output, f"{ME}: {first}", *lines]))


class Interrupted(Exception):
    """A signal that ends the release, with the status a shell gives it."""

    def __init__(self, number):
        super().__init__(number)
        self.status = 128 + number


def interrupted(number, _frame):
    raise Interrupted(number)


class Steps:
    """Runs the release's steps, each with a log in the work folder: a step that fails
    says its name, with the end of its log; and ends whatever it started, however the
    release ends."""

    def __init__(self, logs):
        self.logs, self.started = logs, []

    def log(self, name):
        return os.path.join(self.logs, re.sub(r"[^A-Za-z0-9.-]", "_", name) + ".log")

    def run(self, name, command, cwd=None, env=None):
        """Runs command as the step called name."""
        self.wait(name, self.start(name, command, cwd, env))

    def start(self, name, command, cwd=None, env=None):
        """Starts command as the step called name, in a process group of its own, which is
        ended whole if the release stops; its output goes to the step's log."""
        with open(self.log(name), "ab") as log:
            try:
                proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, cwd=cwd, env=env,
                                        start_new_session=True)
            except OSError as error:
                raise Failed(f"{name} failed: {error}") from error
        self.started.append(proc)
        return proc

    def wait(self, name, proc):
        """Waits for a step that start began, and fails where it failed."""
        if proc.wait() != 0:
            with open(self.log(name), encoding="utf-8", errors="replace") as log:
                end = log.read().splitlines()[-25:]
            raise Failed(f"{name} failed (the end of its output is above)", output=end)
        self.started.remove(proc)

    def end(self):
        """Ends every step still running, with all it started."""
        for proc in self.started:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in self.started:
            proc.wait()
        self.started = []


def output(*command, cwd=None, env=None):
    """What a command prints, or why it failed."""
    said = subprocess.run(command, capture_output=True, text=True, cwd=cwd, env=env,
                          check=False, timeout=600)
    if said.returncode != 0:
        raise Failed(f"{' '.join(command)} failed:",
                     *("  " + line for line in said.stderr.splitlines()))
    return said.stdout


def write(path, text):
    with open(path, "w", encoding="utf-8") as written:
        written.write(text)


def arguments(argv):
    """The key to sign with (or None) and DIR, from the command line; exits on --help,
    --plan and a bad argument."""
    key, rest = None, list(argv)
    while rest:
        first = rest[0]
        if first in ("--help", "-h"):
            print(USAGE)
            sys.exit(0)
        elif first == "--plan":
            os.execv(sys.executable, [sys.executable, os.path.join(HERE, "table.py"),
                                      "builds"])
        elif first == "--sign":
            if len(rest) < 2 or not rest[1]:
                print(f"{ME}: --sign needs a KEY\n{USAGE}", file=sys.stderr)
                sys.exit(2)
            key, rest = rest[1], rest[2:]
        elif first == "--":
            rest = rest[1:]
            break
        elif first.startswith("-") and first != "-":
            print(f"{ME}: unknown option {first}\n{USAGE}", file=sys.stderr)
            sys.exit(2)
        else:
            break
    if len(rest) > 1:
        print(f"{ME}: one DIR at most\n{USAGE}", file=sys.stderr)
        sys.exit(2)
    return key, os.path.realpath(rest[0] if rest else os.path.join(SOURCE, "dist"))


def check_folder(dist):
    """Refuses DIR where it holds anything, cannot be written or renamed onto, or where
    its parents cannot be made; they are made only once the release is."""
    if os.path.lexists(dist):
        if not os.path.isdir(dist) or os.path.islink(dist):
            raise Failed(f"{dist} is not a folder")
        if os.listdir(dist):
            raise Failed(f"{dist} is not empty: remove it to make the "
                         "release again, or name another DIR")
        if not os.access(dist, os.W_OK):
            raise Failed(f"cannot write into {dist}")
        if os.path.ismount(dist):
            raise Failed(f"{dist} is a mount point, which a finished "
                         "release cannot be renamed onto: name a folder in it")
    parent = ancestor = os.path.dirname(dist)
    while not os.path.lexists(ancestor):
        ancestor = os.path.dirname(ancestor)
    if not os.path.isdir(ancestor):
        raise Failed(f"cannot create {parent}")
    if not os.access(ancestor, os.W_OK | os.X_OK):
        raise Failed(f"cannot "
                     f"{'write into' if ancestor == parent else 'create'} {parent}")


def cannot_read(folder):
    """Whether folder is there but this account may not read it, which node passes over
    without a word."""
    try:
        os.stat(folder)
    except PermissionError:
        return True
    except OSError:
        return False
    return not os.access(folder, os.R_OK | os.X_OK)


def missing_tools(rows, key):
    """What the release needs and this machine lacks, each named with the Debian package
    (or the npm package) that brings it."""
    missing = [f"{command} (Debian package {package})" for command, package in COMMANDS
               if not shutil.which(command)]
    for package in ["build-essential", "python3-debian", *table.packages(rows)]:
        try:
            notices.named(package)
        except notices.Unknown:
            first = package.partition(":")[2]
            missing.append(f"{package} (Debian package"
                           f"{'; first: dpkg --add-architecture ' + first if first else ''})")
    if deb822 is None:
        missing.append(f"python3-debian for {sys.executable}: the release runs with Debian's "
                       "own Python, /usr/bin/python3")
    if shutil.which("node") and subprocess.run(
            ["node", "-e", "require.resolve('@cyclonedx/cyclonedx-library')"], cwd=HERE,
            capture_output=True, timeout=60, check=False).returncode != 0:
        unreadable = [folder for folder in os.environ.get("NODE_PATH", "").split(os.pathsep)
                      if folder and cannot_read(folder)]
        missing.append("@cyclonedx/cyclonedx-library (" + (
            f"NODE_PATH names {', '.join(unreadable)}, which this account cannot read"
            if unreadable else
            "npm ci in the sources' folder, or NODE_PATH naming a node_modules that holds it")
            + ")")
    if key:
        missing += [f"{command} (Debian package gnupg)" for command in ["gpg"]
                    if not shutil.which(command)]
    if os.path.exists(os.path.join(SOURCE, ".git")):
        missing += ["git (Debian package git)"] if not shutil.which("git") else []
    elif not os.path.isfile(os.path.join(SOURCE, MANIFEST)):
        missing.append(f"the list of the sources: {SOURCE} is neither a git clone nor an "
                       "unpacked source tarball")
    return missing


def signer_of(key):
    """The fingerprint of the one secret key that key names, proven able to sign."""
    listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", "--",
                             key], capture_output=True, text=True, check=False, timeout=60)
    fingerprints, primary = [], False
    for line in listed.stdout.splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            primary = True
        elif fields[0] == "fpr" and primary:
            fingerprints.append(fields[9])
            primary = False
    if not fingerprints:
        raise Failed(f"cannot sign: gpg has no secret key {key}")
    if len(fingerprints) > 1:
        raise Failed(f"cannot sign: {key} names more than one of gpg's "
                     "secret keys; name one by its fingerprint")
    # A trial signature, before anything is built: a key that cannot sign (one that only
    # certifies, say), or whose passphrase no agent can ask for, is refused at once.
    trial = subprocess.run(["gpg", "--batch", "--armor", "--local-user", fingerprints[0],
                            "--detach-sign", "--output", "/dev/null"], input="trial\n",
                           capture_output=True, text=True, check=False, timeout=60)
    if trial.returncode != 0:
        raise Failed(f"cannot sign with the key {fingerprints[0]}; "
                     "gpg says:", *("  " + line for line in trial.stderr.splitlines()))
    return fingerprints[0]


def committed():
    """The sources' commit, files and time: in a git clone, what git tracks, which must
    all be committed; in an unpacked source tarball, what it lists."""
    if os.path.exists(os.path.join(SOURCE, ".git")):
        changed = output("git", "-C", SOURCE, "status", "--porcelain",
                         "--untracked-files=no")
        if changed:
            raise Failed("the sources have changes that are not "
                         "committed; commit or undo them first:", changed.rstrip("\n"))
        commit = output("git", "-C", SOURCE, "rev-parse", "HEAD").strip()
        files = [name for name in output("git", "-C", SOURCE, "ls-files", "-z").split("\0")
                 if name]
        epoch = output("git", "-C", SOURCE, "log", "-1", "--format=%ct").strip()
    else:
        def stamp(name):
            with open(os.path.join(SOURCE, name), encoding="utf-8") as text:
                return text.read()
        commit, files, epoch = (stamp(COMMIT_STAMP).strip(), stamp(MANIFEST).splitlines(),
                                stamp(STAMP).strip())
    epoch = os.environ.get("SOURCE_DATE_EPOCH", epoch)
    # Every tool is handed the same plain decimal number of seconds.
    if not (re.fullmatch(r"[0-9]{1,12}", epoch) and EARLIEST <= int(epoch) <= LATEST):
        raise Failed(f"SOURCE_DATE_EPOCH is {epoch}, which is not a "
                     f"whole number of seconds from {EARLIEST}",
                     f"  (1980-01-01) through {LATEST} (2107-12-31), as every archive "
                     "format can hold")
    return commit, files, int(epoch)


def copy_sources(tree, files, commit, epoch):
    """The source tarball's tree: the files, and the stamps that stand in for git."""
    listed = [name for name in files if name not in (STAMP, COMMIT_STAMP, MANIFEST)]
    for name in listed:
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        copy = os.path.join(tree, name)
        shutil.copy2(os.path.join(SOURCE, name), copy, follow_symlinks=False)
        # The mode git gives it, whatever the checkout's umask left it.
        if not os.path.islink(copy):
            os.chmod(copy, 0o755 if os.stat(copy).st_mode & 0o100 else 0o644)
    for name, text in [(MANIFEST, "".join(f"{name}\n" for name in sorted(
            listed + [STAMP, COMMIT_STAMP, MANIFEST], key=str.encode))),
                       (STAMP, f"{epoch}\n"), (COMMIT_STAMP, f"{commit}\n")]:
        write(os.path.join(tree, name), text)
    # Dated as the tarball dates them, so that no file's time in a clone reaches a package:
    # dpkg-source keeps the times of debian/'s files that are older than SOURCE_DATE_EPOCH.
    for parent, folders, names in os.walk(tree):
        for name in folders + names:
            os.utime(os.path.join(parent, name), (epoch, epoch), follow_symlinks=False)
    os.utime(tree, (epoch, epoch))


@dataclasses.dataclass
class Record:
    """One file of the release: its name and path; the packages whose code is linked into
    it, each with the files it came from; and those it needs at run time (a .deb's
    Depends)."""
    name: str
    path: str
    linked: dict = dataclasses.field(default_factory=dict)
    runtime: list = dataclasses.field(default_factory=list)
    # The Debian package that the file is, for one of Debian's that the release carries.
    package: notices.Package = None


@dataclasses.dataclass
class Build:
    """What CMake's file API says of a configured static build: the facts packaging.cmake
    keeps in the cache, the program, and the compiler."""
    folder: str
    facts: dict
    program: str
    compiler: str

    @classmethod
    def read(cls, folder):
        replies = os.path.join(folder, ".cmake", "api", "v1", "reply")
        with open(max(glob.glob(os.path.join(replies, "index-*.json"))),
                  encoding="utf-8") as index:
            answered = json.load(index)["reply"][CLIENT]["query.json"]["responses"]
        reply = {}
        for response in answered:
            with open(os.path.join(replies, response["jsonFile"]), encoding="utf-8") as text:
                reply[response["kind"]] = json.load(text)
        facts = {entry["name"].removeprefix("HEAP_EXPLORER_"): entry["value"]
                 for entry in reply["cache"]["entries"]
                 if entry["name"].startswith("HEAP_EXPLORER_")}
        configuration = reply["codemodel"]["configurations"][0]
        target = next(one for one in configuration["targets"] if one["name"] == "heap-explorer")
        with open(os.path.join(replies, target["jsonFile"]), encoding="utf-8") as text:
            artifact = json.load(text)["artifacts"][0]["path"]
        compiler = next(one for one in reply["toolchains"]["toolchains"]
                        if one["language"] == "CXX")["compiler"]["path"]
        return cls(folder, facts, os.path.join(folder, artifact), compiler)

    def fact(self, name):
        return self.facts.get(name, "")


def configure_and_build(steps, work, tree, builds, dsc, epoch):
    """Builds every program side by side, each in a folder of its own: the static ones
    with CMake, from the unpacked source tarball in tree, and the dynamic ones as Debian
    packages, each from its own dpkg-source -x of the source package, with
    dpkg-buildpackage, cross-built as Debian cross-builds. The static builds are configured
    first: what configuring found names the Debian architecture of each toolchain. The
    static builds, and each Debian package build's folder, by folder name."""
    configured = []
    for folder, toolchain, is_static, _ in builds:
        if is_static:
            build = os.path.join(work, folder)
            write_query(build)
            # The builds run Python with the release's own.
            command = ["cmake", "-B", build, "-S", tree, "-DCMAKE_BUILD_TYPE=Release",
                       "-DHEAP_EXPLORER_STATIC=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
            if toolchain:
                command += ["--toolchain", os.path.join(tree, "cmake", "toolchains",
                                                        toolchain + ".cmake")]
            configured.append((folder, toolchain, steps.start(f"the {folder} build", command)))
    static, architectures = {}, {}
    for folder, toolchain, proc in configured:
        steps.wait(f"the {folder} build", proc)
        static[folder] = Build.read(os.path.join(work, folder))
        architectures[toolchain] = static[folder].fact("ARCHITECTURE")
    started = [(f"the {folder} build", steps.start(f"the {folder} build",
                                                   ["cmake", "--build", build.folder]))
               for folder, build in static.items()]
    debian = {}
    for folder, toolchain, is_static, _ in builds:
        if is_static:
            continue
        unpacked = os.path.join(work, folder, "heap-explorer")
        os.makedirs(os.path.dirname(unpacked))
        steps.run(f"unpacking the source package for the {folder} build",
                  ["dpkg-source", "--no-check", "--extract", dsc, unpacked])
        started.append((f"the {folder} build", debian_build(
            steps, work, unpacked, folder, architectures[toolchain], epoch)))
        debian[folder] = unpacked
    for name, proc in started:
        steps.wait(name, proc)
    return static, debian


def write_query(build):
    """Asks CMake's file API, before configuring, for what the release reads of a build."""
    query = os.path.join(build, ".cmake", "api", "v1", "query", CLIENT)
    os.makedirs(query)
    write(os.path.join(query, "query.json"), json.dumps(QUERY))


def debian_build(steps, work, unpacked, folder, architecture, epoch):
    """Starts the build of the Debian package of a dynamic program for architecture in
    unpacked: binary only, as dpkg-buildpackage makes it, with dpkg's own .buildinfo and
    .changes, and without its tests (the suites run them) or a debug symbols package;
    cross-built with the cross profile, which names the cross compiler among the build's
    dependencies."""
    profiles = ["nocheck"]
    # One job, which dpkg records in the .buildinfo: every machine records the same.
    command = ["dpkg-buildpackage", "--build=binary", "--no-sign", "--jobs=1"]
    if architecture != notices.native():
        command.append(f"--host-arch={architecture}")
        profiles.append("cross")
    command.append(f"--build-profiles={','.join(profiles)}")
    env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck noddebs",
               PATH=dated_genbuildinfo(work, epoch) + os.pathsep + os.environ["PATH"])
    return steps.start(f"the {folder} build", command, cwd=unpacked, env=env)


def dated_genbuildinfo(work, epoch):
    """A folder whose dpkg-genbuildinfo is dpkg's, run at the release's time: dpkg dates a
    .buildinfo at the time it writes it."""
    wrappers = os.path.join(work, "bin")
    wrapper = os.path.join(wrappers, "dpkg-genbuildinfo")
    if not os.path.exists(wrapper):
        os.makedirs(wrappers, exist_ok=True)
        date = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
        write(wrapper, f'#!/bin/sh\nexec env TZ=UTC0 faketime -f "{date}" '
              f'{shutil.which("dpkg-genbuildinfo")} "$@"\n')
        os.chmod(wrapper, 0o755)
    return wrappers


def parsed(path, kind):
    """A Debian control file (a .changes, a .dsc, a .buildinfo) as python3-debian reads it."""
    with open(path, encoding="utf-8") as text:
        return kind(text)


def debian_files(unpacked, folder, link_map_name):
    """The records of the files that dpkg-buildpackage made beside unpacked: the .changes,
    and the .deb and .buildinfo that it names. The .deb is recorded with the packages that
    the link map of dh's build names, and those its Depends name."""
    parent = os.path.dirname(unpacked)
    changes = glob.glob(os.path.join(parent, "*.changes"))
    if len(changes) != 1:
        raise Failed(f"the {folder} build made {len(changes)} .changes "
                     "files, where it makes one")
    fields = parsed(changes[0], deb822.Changes)
    architecture = fields["Architecture"]
    made = []
    for listed in fields["Files"]:
        path = os.path.join(parent, listed["name"])
        if listed["name"].endswith(".deb"):
            link_map = glob.glob(os.path.join(unpacked, "obj-*", link_map_name))
            made.append(Record(listed["name"], path, linked=notices.linked(link_map[0]),
                               runtime=needed(path, architecture)))
        else:
            made.append(Record(listed["name"], path))
    made.append(Record(os.path.basename(changes[0]), changes[0]))
    return made


def needed(deb, architecture):
    """The installed packages that a .deb depends on, of its architecture."""
    depends = output("dpkg-deb", "--field", deb, "Depends")
    try:
        return [notices.named(group[0]["name"], architecture)
                for group in deb822.PkgRelation.parse_relations(depends.strip())]
    except notices.Unknown as error:
        raise Failed(f"recording what {os.path.basename(deb)} needs "
                     f"failed: {error}") from error


def make(steps, work, builds, files, commit, epoch):
    """Builds everything and writes the release's files into work/out; their records."""
    out = os.path.join(work, "out")
    made = []

    def add(path, one):
        """Moves a file made into the release under its name, which no other may take."""
        if os.path.lexists(os.path.join(out, one.name)):
            raise Failed(f"two of the release's files would both be "
                         f"named {one.name}")
        shutil.move(path, os.path.join(out, one.name))
        one.path = os.path.join(out, one.name)
        made.append(one)

    sources = os.path.join(work, "source")
    tree = os.path.join(sources, "tree")
    os.makedirs(tree)
    copy_sources(tree, files, commit, epoch)
    debian_version = output("dpkg-parsechangelog", "--file",
                            os.path.join(tree, "debian", "changelog"), "--show-field",
                            "Version").strip()
    version = debian_version.rpartition("-")[0]
    name = f"heap-explorer-{version}"
    top = os.path.join(sources, name)
    os.rename(tree, top)
    tarball = os.path.join(work, f"{name}.tar.gz")
    steps.run("packing the source tarball", archive_command(top, tarball, epoch))
    add(tarball, Record(os.path.basename(tarball), ""))
    # The Debian source package: the source tarball as its upstream one, and debian/.
    orig = os.path.join(sources, f"heap-explorer_{version}.orig.tar.gz")
    shutil.copy(made[0].path, orig)
    steps.run("making the Debian source package", ["dpkg-source", "--build", name],
              cwd=sources)
    dsc = os.path.join(sources, f"heap-explorer_{debian_version}.dsc")
    for listed in [dsc] + [os.path.join(sources, one["name"])
                           for one in parsed(dsc, deb822.Dsc)["Files"]]:
        add(shutil.copy(listed, work), Record(os.path.basename(listed), ""))
    # Every static program is built from the source tarball itself, unpacked.
    unpacked = os.path.join(work, "unpacked")
    os.makedirs(unpacked)
    steps.run("unpacking the source tarball", ["tar", "-xzf", made[0].path, "-C", unpacked])
    static, debian = configure_and_build(steps, work, os.path.join(unpacked, name), builds,
                                         dsc, epoch)
    for folder, build in static.items():
        if build.fact("VERSION") != version:
            raise Failed(f"CMakeLists.txt gives version "
                         f"{build.fact('VERSION')}, and debian/changelog {debian_version}: "
                         "make them agree")
        packed = os.path.join(work, "packages", folder)
        archive = build.fact("ARCHIVE")
        steps.run(f"packing {archive}", ["cpack", "--config",
                                         os.path.join(build.folder, "CPackConfig.cmake"),
                                         "-B", packed])
        try:
            linked = notices.linked(build.fact("LINK_MAP"))
        except notices.Unknown as error:
            raise Failed(f"recording what {archive} is made with "
                         f"failed: {error}") from error
        add(os.path.join(packed, archive), Record(archive, "", linked=linked))
        module = build.fact("MODULE")
        if module:
            add(shutil.copy(build.program, os.path.join(work, module)),
                Record(module, "", linked=linked))
            module_notices = module.removesuffix(".wasm") + "-NOTICES.txt"
            add(shutil.copy(os.path.join(build.folder, "NOTICES"),
                            os.path.join(work, module_notices)), Record(module_notices, ""))
    link_map_name = os.path.basename(next(iter(static.values())).fact("LINK_MAP"))
    for folder, built in debian.items():
        for one in debian_files(built, folder, link_map_name):
            add(one.path, one)
    for one in carried_sources(work, made):
        add(one.path, one)
    sbom = os.path.join(work, f"{name}.cdx.json")
    bill_of_materials(made, version, commit, epoch, os.path.join(unpacked, name), sbom)
    add(sbom, Record(os.path.basename(sbom), ""))
    return made


def archive_command(folder, archive, epoch):
    """The command that packs folder into archive, as CPack's archives are packed."""
    return ["cmake", f"-DFOLDER={folder}", f"-DARCHIVE={archive}", f"-DEPOCH={epoch}", "-P",
            os.path.join(HERE, "archive.cmake")]


def source_cache():
    """Where the sources that the release carries are kept between releases:
    HEAP_EXPLORER_SOURCE_CACHE, or the user's cache."""
    return os.environ.get("HEAP_EXPLORER_SOURCE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "heap-explorer",
        "sources")


def carried_sources(work, made):
    """The records of the complete source of the LGPL code in the static programs, which
    the LGPL asks to go with them: the Debian package that holds it, at the version of the
    code, once each, as apt fetches it from Debian's archive into the source cache (or as
    someone put it there). Where there is none, the release fails, naming what needs it."""
    wanted, sources = {}, {}
    for one in made:
        for package, paths in one.linked.items():
            needs = notices.source_needed(package, paths)
            if needs:
                wanted.setdefault(needs, []).append(one.name)
                sources[needs] = notices.origin(package)[0]
    cache = source_cache()
    os.makedirs(cache, exist_ok=True)
    carried = []
    for (name, version), files in sorted(wanted.items()):
        file_name = f"{name}_{version.partition(':')[2] or version}_all.deb"
        path = os.path.join(cache, file_name)
        if not os.path.exists(path):
            fetched = subprocess.run(["apt-get", "--quiet", "download", f"{name}={version}"],
                                     cwd=cache, capture_output=True, text=True, timeout=900,
                                     check=False, env=dict(os.environ, LC_ALL="C"))
            if fetched.returncode != 0 or not os.path.exists(path):
                said = [line for line in (fetched.stdout + fetched.stderr).splitlines()
                        if line.startswith("E: ")]
                raise Failed(
                    f"cannot carry the source of the LGPL code in "
                    f"{', '.join(files)}: it is Debian's {name} {version}, and apt-get "
                    "download says:", *(f"  {line}" for line in said or ["nothing"]),
                    f"Supply {file_name} (https://snapshot.debian.org/package/"
                    f"{sources[(name, version)]}/{version}/ keeps every version) by putting it "
                    f"into {cache}, or set HEAP_EXPLORER_SOURCE_CACHE to a folder that holds "
                    "it; nothing was released")
        fields = output("dpkg-deb", "--field", path, "Package", "Version")
        if fields != f"Package: {name}\nVersion: {version}\n":
            raise Failed(f"{path} is not Debian's {name} {version}: "
                         "remove it, and release again")
        carried.append(Record(file_name, shutil.copy(path, os.path.join(work, file_name)),
                              package=notices.Package(
                                  name, "all", version, sources[(name, version)], version)))
    return carried


def bill_of_materials(made, version, commit, epoch, tree, path):
    """The CycloneDX bill of materials, as packaging/sbom.js makes it with the CycloneDX
    library, of the facts of each file."""
    native = notices.native()
    listed = {}
    hashes = index_sha256([package for one in made
                           for package in [*one.linked, *one.runtime, one.package] if package])

    def describe(package):
        key = package.qualified
        if key not in listed:
            found = notices.licence(package)
            source, source_version = notices.origin(package)
            listed[key] = {"name": package.name, "version": package.version,
                           "architecture": package.architecture, "source": source,
                           "sourceVersion": source_version, "licence": found.spdx,
                           "sha256": hashes.get((package.name, package.architecture,
                                                 package.version)),
                           "copyright": copyright_of(package)}
        return key

    facts = {"version": version, "commit": commit, "epoch": epoch, "distro": "debian-12",
             "native": native, "tool": ME,
             "supplier": parsed(os.path.join(tree, "debian", "control"),
                                deb822.Deb822)["Maintainer"],
             "copyright": licence_holder(os.path.join(tree, "LICENSE")), "files": []}
    for one in sorted(made, key=lambda one: one.name.encode()):
        facts["files"].append({"name": one.name, "sha256": sha256(one.path),
                               "linked": [describe(package) for package in one.linked],
                               "needs": [describe(package) for package in one.runtime]})
        if one.package:
            facts["files"][-1]["package"] = describe(one.package)
    facts["packages"] = listed
    said = subprocess.run(["node", os.path.join(HERE, "sbom.js")], input=json.dumps(facts),
                          capture_output=True, text=True, timeout=300, check=False, cwd=HERE)
    if said.returncode != 0:
        raise Failed(f"writing {os.path.basename(path)} failed:",
                     *("  " + line for line in said.stderr.splitlines()))
    write(path, said.stdout)


def sha256(path):
    """A file's SHA-256, as sha256sum gives it."""
    return output("sha256sum", "--", path).split()[0]


def index_sha256(wanted):
    """The SHA-256 that Debian's index gives the .deb of each package, as apt knows it, by
    name, architecture and version; none of a version that the index holds no longer."""
    asked = dict.fromkeys(f"{one.qualified}={one.version}" for one in wanted)
    said = subprocess.run(["apt-cache", "show", *asked], capture_output=True, text=True,
                          timeout=300, check=False)
    return {(record["Package"], record["Architecture"], record["Version"]): record["SHA256"]
            for record in deb822.Deb822.iter_paragraphs(said.stdout)
            if "SHA256" in record}


def copyright_of(package):
    """The copyright statements of a package's copyright file, a line each; of a package
    that is not installed, those of an installed one of the same source."""
    path = f"/usr/share/doc/{package.name}/copyright"
    if not os.path.exists(path):
        built = output("dpkg-query", "--show", "--showformat=${source:Package} ${Package}\n")
        path = next(f"/usr/share/doc/{name}/copyright" for source, name in
                    (line.split() for line in built.splitlines()) if source == package.source)
    with open(path, encoding="utf-8") as text:
        content = text.read()
    try:
        # A machine-readable copyright file names them in its Copyright fields.
        found = copyright.Copyright(content.splitlines(keepends=True), strict=False)
        lines = [line for paragraph in [found.header, *found.all_paragraphs()]
                 for line in (getattr(paragraph, "copyright", None) or "").splitlines()]
    except (copyright.NotMachineReadableError, copyright.MachineReadableFormatError):
        lines = re.findall(r"^\s*(Copyright \(C\)[^\n]*|©[^\n]*)", content,
                           re.MULTILINE | re.IGNORECASE)
    return "\n".join(dict.fromkeys(line.strip() for line in lines if line.strip()))


def licence_holder(path):
    """The copyright line of heap-explorer's own licence."""
    with open(path, encoding="utf-8") as text:
        return re.search(r"^Copyright .*$", text.read(), re.MULTILINE).group(0)


def write_release(steps, made, dist, signer):
    """Writes the files into a folder beside DIR, each under a name of its own until it is
    whole, checks the copies there against the checksums of the files made, and renames
    that folder to DIR."""
    parent = os.path.dirname(dist)
    try:
        os.makedirs(parent, exist_ok=True)
    except OSError as error:
        raise Failed(f"cannot create {parent}") from error
    try:
        staging = tempfile.mkdtemp(prefix=f".{os.path.basename(dist)}.part.", dir=parent)
    except OSError as error:
        raise Failed(f"cannot write into {parent}") from error
    try:
        step = f"writing the release beside {dist}"
        made = sorted(made, key=lambda one: one.name.encode())
        out = os.path.dirname(made[0].path)
        steps.run(step, ["sh", "-c", 'sha256sum -- "$@" >"$0"',
                         os.path.join(out, "SHA256SUMS"), *(one.name for one in made)],
                  cwd=out)
        for name in [one.name for one in made] + ["SHA256SUMS"]:
            steps.run(step, ["cp", os.path.join(out, name),
                             os.path.join(staging, name + ".part")])
            os.replace(os.path.join(staging, name + ".part"), os.path.join(staging, name))
        steps.run(step, ["sha256sum", "--check", "--quiet", "--strict", "SHA256SUMS"],
                  cwd=staging)
        if signer:
            steps.run(step, ["gpg", "--batch", "--yes", "--armor", "--local-user", signer,
                             "--detach-sign", "--output", "SHA256SUMS.asc.part", "SHA256SUMS"],
                      cwd=staging)
            os.replace(os.path.join(staging, "SHA256SUMS.asc.part"),
                       os.path.join(staging, "SHA256SUMS.asc"))
        os.chmod(staging, 0o755)
        try:
            os.rename(staging, dist)
        except OSError as error:
            if os.path.isdir(dist) and os.listdir(dist):
                raise Failed(f"{dist} was filled while the release was "
                             "made, by another release perhaps; it is left as it is") from error
            raise Failed(f"the finished release could not be renamed "
                         f"to {dist}:", f"  {error.strerror}") from error
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def release(key, dist):
    """Makes the release into dist."""
    # File names sort, and tools speak, the same in every locale.
    os.environ["LC_ALL"] = "C"
    architecture = notices.native()
    if architecture != "amd64":
        raise Failed(f"a release is made on an amd64 (x86-64) machine, "
                     f"and this one is {architecture}:",
                     "  its own programs and Debian package would take the names of the "
                     "cross-built ones.")
    check_folder(dist)
    try:
        rows = table.read()
    except (table.Malformed, OSError) as error:
        raise Failed(f"cannot read packaging/platforms: {error}") from error
    builds = table.builds(rows)
    missing = missing_tools(rows, key)
    if missing:
        raise Failed("cannot make a release; missing:",
                     *(f"  {one}" for one in missing),
                     "Install the Debian packages named with apt-get install.")
    signer = signer_of(key) if key else None
    commit, files, epoch = committed()
    os.environ["SOURCE_DATE_EPOCH"] = str(epoch)
    # Archives and packages are made with the modes that the umask leaves their members.
    os.umask(0o022)
    for name in list(os.environ):
        if name in UNSET or name.startswith(("LC_", "DEB_", "DPKG_")) and name != "LC_ALL":
            del os.environ[name]
    try:
        work = tempfile.mkdtemp()
    except OSError as error:
        raise Failed(f"cannot make a work folder in "
                     f"{tempfile.gettempdir()}") from error
    steps = Steps(os.path.join(work, "logs"))
    try:
        for folder in ("tmp", "out", "logs"):
            os.mkdir(os.path.join(work, folder))
        # What the compilers and packers leave in a temporary folder goes where it is
        # removed.
        os.environ["TMPDIR"] = os.path.join(work, "tmp")
        made = make(steps, work, builds, files, commit, epoch)
        write_release(steps, made, dist, signer)
    finally:
        # A second signal does not cut the cleaning up short.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        steps.end()
        shutil.rmtree(work, ignore_errors=True)
    names = " ".join(sorted((one.name for one in made), key=str.encode))
    print(f"{ME}: wrote {names} and SHA256SUMS"
          f"{' and SHA256SUMS.asc' if signer else ''} into {dist}")
    if signer:
        print(f"{ME}: SHA256SUMS is signed, in SHA256SUMS.asc, by the key "
              f"{signer}")
    else:
        print(f"{ME}: the release is unsigned: {ME} --sign KEY "
              "signs SHA256SUMS")


def main():
    key, dist = arguments(sys.argv[1:])
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    try:
        release(key, dist)
    except Failed as failure:
        print(failure, file=sys.stderr)
        sys.exit(1)
    except (notices.Unknown, OSError, subprocess.SubprocessError) as error:
        print(f"{ME}: {error}", file=sys.stderr)
        sys.exit(1)
    except Interrupted as signalled:
        print(f"{ME}: interrupted; nothing was released", file=sys.stderr)
        sys.exit(signalled.status)


if __name__ == "__main__":
    main()

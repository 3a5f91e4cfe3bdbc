#!/usr/bin/python3
"""Makes a release of heap-explorer in DIR, as docs/releases.md tells: the source tarball and
the Debian source package made of it; each platform's static program's archive and, where it
has one, its dynamic program's Debian package, built from that source package; the source of
the LGPL code that the static programs carry; a CycloneDX bill of materials; and SHA256SUMS.

It orchestrates the tools whose job each step is (CMake and CPack, dpkg-source and
dpkg-buildpackage, apt, the CycloneDX library), and reads each build through CMake's file API.
The release is made beside DIR and renamed into place whole once its checksums check.
"""

import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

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
ME = "packaging/release.py"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
# What a build from the source tarball needs that git would otherwise give.
STAMP, COMMIT_STAMP, MANIFEST = ("packaging/source-date-epoch", "packaging/source-commit",
                                 "packaging/source-files")
# The times that every archive format can hold: zip's dates run from 1980 through 2107.
EARLIEST, LATEST = 315532800, 4354819199
# What is left out of the builds, of whoever runs the release: what CMake and the compilers
# read, and what dpkg records in a .buildinfo, as are dpkg's own DEB_ and DPKG_ settings.
UNSET = ("CC", "CPP", "CXX", "OBJC", "OBJCXX", "PC", "FC", "M2C", "AS", "LD", "AR", "RANLIB",
         "MAKE", "AWK", "LEX", "YACC", "ASFLAGS", "CFLAGS", "CPPFLAGS", "CXXFLAGS",
         "OBJCFLAGS", "OBJCXXFLAGS", "GCJFLAGS", "DFLAGS", "FFLAGS", "LDFLAGS", "ARFLAGS",
         "MAKEFLAGS", "MFLAGS", "LD_LIBRARY_PATH", "LANG", "LANGUAGE", "DESTDIR",
         "CMAKE_GENERATOR", "CMAKE_TOOLCHAIN_FILE", "CMAKE_BUILD_TYPE", "CMAKE_INSTALL_PREFIX")
# The commands that the release runs itself, beside each build's own, and their packages.
COMMANDS = [("cmake", "cmake"), ("cpack", "cmake"), ("make", "make"), ("tar", "tar"),
            ("gzip", "gzip"), ("zip", "zip"), ("strip-nondeterminism", "strip-nondeterminism"),
            ("dpkg-query", "dpkg"), ("dpkg-deb", "dpkg"), ("dpkg-source", "dpkg-dev"),
            ("dpkg-buildpackage", "dpkg-dev"), ("dpkg-parsechangelog", "dpkg-dev"),
            ("dh", "debhelper"), ("faketime", "faketime"), ("apt-get", "apt"),
            ("apt-cache", "apt"), ("node", "nodejs")]
# The file API's queries of every static build: what configuring found, and the program.
CLIENT = "client-heap-explorer-release"
QUERY = {"requests": [{"kind": "cache", "version": 2}, {"kind": "codemodel", "version": 2}]}


class Failed(Exception):
    """What stops a release, a line each, after the end of a failed step's output."""

    def __init__(self, first, *lines, output=()):
        super().__init__("\n".join([*output, f"{ME}: {first}", *lines]))


class Interrupted(Exception):
    """A signal that ends the release, with the status a shell gives it."""


# The signals that end a release.
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def interrupted(number, _frame):
    raise Interrupted(128 + number)


class Steps:
    """Runs steps each in a process group of its own with a log, and ends them all."""

    def __init__(self, logs):
        self.logs, self.started = logs, []

    def run(self, name, command, **options):
        self.wait(name, self.start(name, command, **options))

    def start(self, name, command, **options):
        """Starts command as the step called name, its output in the step's log. A signal
        that ends the release meanwhile is raised once the step is among those end() ends:
        raised while Popen waits for the step's exec, it would leave the step running."""
        pending = []
        handlers = {number: signal.signal(number, lambda number, _: pending.append(number))
                    for number in ENDING}
        try:
            with open(self.log(name), "ab") as log:
                self.started.append(subprocess.Popen(
                    command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True, **options))
        except OSError as error:
            raise Failed(f"{name} failed: {error}") from error
        finally:
            for number, handler in handlers.items():
                signal.signal(number, handler)
        if pending:
            raise Interrupted(128 + pending[0])
        return self.started[-1]

    def wait(self, name, proc):
        """Waits for a step, and fails, with the end of its log, where it failed."""
        if proc.wait() != 0:
            with open(self.log(name), encoding="utf-8", errors="replace") as log:
                end = log.read().splitlines()[-25:]
            raise Failed(f"{name} failed (the end of its output is above)", output=end)
        self.started.remove(proc)

    def log(self, name):
        return os.path.join(self.logs, re.sub(r"[^A-Za-z0-9.-]", "_", name) + ".log")

    def end(self):
        """Ends every step still running, with all it started."""
        for proc in self.started:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in self.started:
            proc.wait()


def output(*command, cwd=None):
    """What a command prints, or why it failed."""
    said = subprocess.run(command, capture_output=True, text=True, cwd=cwd, check=False,
                          timeout=600)
    if said.returncode != 0:
        raise Failed(f"{' '.join(command)} failed:",
                     *("  " + line for line in said.stderr.splitlines()))
    return said.stdout


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as written:
        written.write(text)


def sha256(path):
    """A file's SHA-256, as sha256sum gives it."""
    with open(path, "rb") as content:
        return hashlib.file_digest(content, "sha256").hexdigest()


def arguments(argv):
    """The key to sign with (or None) and DIR; exits on --help, --plan and bad arguments."""
    key, rest = None, list(argv)

    def usage(problem):
        print(f"{ME}: {problem}\n{USAGE}", file=sys.stderr)
        sys.exit(2)

    while rest and rest[0].startswith("-") and rest[0] != "-":
        first = rest.pop(0)
        if first in ("--help", "-h"):
            print(USAGE)
            sys.exit(0)
        elif first == "--plan":
            os.execv(sys.executable, [sys.executable, os.path.join(HERE, "table.py"),
                                      "builds"])
        elif first == "--sign":
            if not rest or not rest[0]:
                usage("--sign needs a KEY")
            key = rest.pop(0)
        elif first == "--":
            break
        else:
            usage(f"unknown option {first}")
    if len(rest) > 1:
        usage("one DIR at most")
    return key, os.path.realpath(rest[0] if rest else os.path.join(SOURCE, "dist"))


def check_folder(dist):
    """Refuses a DIR that holds anything or cannot be written, made or renamed onto."""
    if os.path.lexists(dist):
        if not os.path.isdir(dist) or os.path.islink(dist):
            raise Failed(f"{dist} is not a folder")
        if os.listdir(dist):
            raise Failed(f"{dist} is not empty: remove it to make the release again, or name "
                         "another DIR")
        if not os.access(dist, os.W_OK):
            raise Failed(f"cannot write into {dist}")
        if os.path.ismount(dist):
            raise Failed(f"{dist} is a mount point, which a finished release cannot be "
                         "renamed onto: name a folder in it")
    parent = ancestor = os.path.dirname(dist)
    while not os.path.lexists(ancestor):
        ancestor = os.path.dirname(ancestor)
    if not os.path.isdir(ancestor):
        raise Failed(f"cannot create {parent}")
    if not os.access(ancestor, os.W_OK | os.X_OK):
        raise Failed(f"cannot {'write into' if ancestor == parent else 'create'} {parent}")


def cannot_read(folder):
    """Whether folder is there but this account may not read it, as node passes over."""
    try:
        os.stat(folder)
    except PermissionError:
        return True
    except OSError:
        return False
    return not os.access(folder, os.R_OK | os.X_OK)


def missing_tools(rows, key):
    """What the release needs and lacks, each with the package that brings it."""
    missing = [f"{command} (Debian package {package})" for command, package in COMMANDS
               + [("gpg", "gnupg")] * bool(key) if not shutil.which(command)]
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
    # Each secret key's own fingerprint is the first fpr line after its sec line.
    fingerprints = re.findall(r"^sec:.*\n(?:(?!sec:|fpr:).*\n)*fpr:(?:[^:]*:){8}([^:]*):",
                              listed.stdout, re.MULTILINE)
    if not fingerprints:
        raise Failed(f"cannot sign: gpg has no secret key {key}")
    if len(fingerprints) > 1:
        raise Failed(f"cannot sign: {key} names more than one of gpg's secret keys; name "
                     "one by its fingerprint")
    # A key that cannot sign, or whose passphrase no agent can ask for, is refused at once.
    trial = subprocess.run(["gpg", "--batch", "--armor", "--local-user", fingerprints[0],
                            "--detach-sign", "--output", "/dev/null"], input="trial\n",
                           capture_output=True, text=True, check=False, timeout=60)
    if trial.returncode != 0:
        raise Failed(f"cannot sign with the key {fingerprints[0]}; gpg says:",
                     *("  " + line for line in trial.stderr.splitlines()))
    return fingerprints[0]


def committed():
    """The commit, files and time of a clone (all committed) or an unpacked tarball."""
    if os.path.exists(os.path.join(SOURCE, ".git")):
        def git(*args):
            return output("git", "-C", SOURCE, *args)
        changed = git("status", "--porcelain", "--untracked-files=no")
        if changed:
            raise Failed("the sources have changes that are not committed; commit or undo "
                         "them first:", changed.rstrip("\n"))
        commit, files, epoch = (git("rev-parse", "HEAD"), git("ls-files", "-z").split("\0"),
                                git("log", "-1", "--format=%ct"))
    else:
        commit, files, epoch = [read(os.path.join(SOURCE, name))
                                for name in (COMMIT_STAMP, MANIFEST, STAMP)]
        files = files.splitlines()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", epoch.strip())
    # Every tool is handed the same plain decimal number of seconds.
    if not (re.fullmatch(r"[0-9]{1,12}", epoch) and EARLIEST <= int(epoch) <= LATEST):
        raise Failed(f"SOURCE_DATE_EPOCH is {epoch}, which is not a whole number of seconds "
                     f"from {EARLIEST}", f"  (1980-01-01) through {LATEST} (2107-12-31), as "
                     "every archive format can hold")
    return commit.strip(), [name for name in files if name], int(epoch)


def copy_sources(tree, files, commit, epoch):
    """The source tarball's tree: the files with git's modes, and the stamps, all dated."""
    listed = [name for name in files if name not in (STAMP, COMMIT_STAMP, MANIFEST)]
    for name in listed:
        copy = os.path.join(tree, name)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), copy, follow_symlinks=False)
        # The mode git gives it, whatever the checkout's umask left it.
        if not os.path.islink(copy):
            os.chmod(copy, 0o755 if os.stat(copy).st_mode & 0o100 else 0o644)
    everything = sorted(listed + [STAMP, COMMIT_STAMP, MANIFEST], key=str.encode)
    for name, text in [(MANIFEST, "".join(f"{name}\n" for name in everything)),
                       (STAMP, f"{epoch}\n"), (COMMIT_STAMP, f"{commit}\n")]:
        write(os.path.join(tree, name), text)
    # As the tarball dates them: dpkg-source keeps the older times of debian/'s files.
    for parent, folders, names in os.walk(tree):
        for name in folders + names:
            os.utime(os.path.join(parent, name), (epoch, epoch), follow_symlinks=False)
    os.utime(tree, (epoch, epoch))


def record(name, path="", linked=None, runtime=(), glibc="", package=None):
    """A file of the release: what is linked into it, needed by it, and what it is."""
    return {"name": name, "path": path, "linked": linked or {}, "runtime": list(runtime),
            "glibc": glibc, "package": package}


def read_build(folder):
    """What CMake's file API says of a configured build: packaging.cmake's facts, the program."""
    replies = os.path.join(folder, ".cmake", "api", "v1", "reply")
    try:
        with open(max(glob.glob(os.path.join(replies, "index-*.json"))),
                  encoding="utf-8") as index:
            responses = json.load(index)["reply"][CLIENT]["query.json"]["responses"]
        reply = {one["kind"]: json.loads(read(os.path.join(replies, one["jsonFile"])))
                 for one in responses}
        facts = {entry["name"].removeprefix("HEAP_EXPLORER_"): entry["value"]
                 for entry in reply["cache"]["entries"]
                 if entry["name"].startswith("HEAP_EXPLORER_")}
        target = next(one for one in reply["codemodel"]["configurations"][0]["targets"]
                      if one["name"] == "heap-explorer")
        artifact = json.loads(read(os.path.join(replies, target["jsonFile"])))["artifacts"][0]
        facts["PROGRAM"] = os.path.join(folder, artifact["path"])
    except (OSError, ValueError, KeyError, IndexError, StopIteration) as error:
        raise Failed(f"CMake's file API does not say what the release reads of {folder} "
                     f"({type(error).__name__}: {error})") from error
    return facts


def configure(steps, work, tree, builds):
    """Configures the static builds side by side; what the file API says of each."""
    started = []
    for folder, toolchain, is_static, _ in builds:
        if is_static:
            query = os.path.join(work, folder, ".cmake", "api", "v1", "query", CLIENT)
            os.makedirs(query)
            write(os.path.join(query, "query.json"), json.dumps(QUERY))
            # The builds run Python with the release's own.
            command = ["cmake", "-B", os.path.join(work, folder), "-S", tree,
                       "-DCMAKE_BUILD_TYPE=Release", "-DHEAP_EXPLORER_STATIC=ON",
                       f"-DPython3_EXECUTABLE={sys.executable}"]
            if toolchain:
                command += ["--toolchain", f"{tree}/cmake/toolchains/{toolchain}.cmake"]
            started.append((folder, toolchain, steps.start(f"the {folder} build", command)))
    static = {}
    for folder, toolchain, proc in started:
        steps.wait(f"the {folder} build", proc)
        static[folder] = dict(read_build(os.path.join(work, folder)), TOOLCHAIN=toolchain)
    return static


def build(steps, work, static, builds, dsc, epoch):
    """Builds the static programs and the .debs side by side; each .deb's folder."""
    started = [(folder, steps.start(f"the {folder} build",
                                    ["cmake", "--build", os.path.join(work, folder)]))
               for folder in static]
    # dpkg dates its .buildinfo when it writes it: here, at the release's time.
    dated = os.path.join(work, "bin", "dpkg-genbuildinfo")
    os.makedirs(os.path.dirname(dated))
    write(dated, f'#!/bin/sh\nexec env TZ=UTC0 faketime -f "'
          f'{time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))}" '
          f'{shutil.which("dpkg-genbuildinfo")} "$@"\n')
    os.chmod(dated, 0o755)
    env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck noddebs",
               PATH=os.path.dirname(dated) + os.pathsep + os.environ["PATH"])
    architectures = {facts["TOOLCHAIN"]: facts.get("ARCHITECTURE") for facts in static.values()}
    debian = {}
    for folder, toolchain, is_static, _ in builds:
        if is_static:
            continue
        unpacked = debian[folder] = os.path.join(work, folder, "heap-explorer")
        os.makedirs(os.path.dirname(unpacked))
        steps.run(f"unpacking the source package for the {folder} build",
                  ["dpkg-source", "--no-check", "--extract", dsc, unpacked])
        # Binary only, without tests or debug symbols, with one job (which dpkg records),
        # and cross-built as Debian cross-builds, with the cross profile.
        command = ["dpkg-buildpackage", "--build=binary", "--no-sign", "--jobs=1"]
        if architectures[toolchain] != notices.native():
            command += [f"--host-arch={architectures[toolchain]}", "--build-profiles=nocheck,cross"]
        else:
            command.append("--build-profiles=nocheck")
        started.append((folder, steps.start(f"the {folder} build", command, cwd=unpacked,
                                            env=env)))
    for folder, proc in started:
        steps.wait(f"the {folder} build", proc)
    return debian


def linked(path, what):
    """The packages whose code the link map at path says is in the file named what."""
    try:
        return notices.linked(path)
    except notices.Unknown as error:
        raise Failed(f"recording what {what} is made with failed: {error}") from error


def debian_files(unpacked, folder):
    """The .changes that dpkg-buildpackage wrote beside unpacked, and the files it names."""
    parent = os.path.dirname(unpacked)
    changes = glob.glob(os.path.join(parent, "*.changes"))
    link_map = glob.glob(os.path.join(unpacked, "obj-*", "heap-explorer.map"))
    if len(changes) != 1 or len(link_map) != 1:
        raise Failed(f"the {folder} build made {len(changes)} .changes files and "
                     f"{len(link_map)} link maps, where it makes one of each")
    with open(changes[0], encoding="utf-8") as text:
        fields = deb822.Changes(text)
    made = [record(os.path.basename(changes[0]), changes[0])]
    for name in (one["name"] for one in fields["Files"]):
        path = os.path.join(parent, name)
        if not name.endswith(".deb"):
            made.append(record(name, path))
            continue
        depends = output("dpkg-deb", "--field", path, "Depends").strip()
        try:
            runtime = [notices.named(group[0]["name"], fields["Architecture"])
                       for group in deb822.PkgRelation.parse_relations(depends)]
        except notices.Unknown as error:
            raise Failed(f"recording what {name} needs failed: {error}") from error
        made.append(record(name, path, linked(link_map[0], name), runtime))
    return made


def sources_needed(users):
    """The Debian packages of the source that the LGPL asks to go with each user's code."""
    wanted = {}
    for user, packages in users:
        for package, paths in packages.items():
            needs = notices.source_needed(package, paths)
            if needs:
                wanted.setdefault(needs + (notices.origin(package)[0],), []).append(user)
    return wanted


def licensed(names):
    """The installed packages of those named that the licence table knows."""
    found = []
    for name in names:
        try:
            package = notices.named(name)
            notices.licence(package)
        except notices.Unknown:
            continue
        found.append(package)
    return found


def fetch_sources(wanted):
    """Each source package wanted, as apt fetches it into the cache, or as put there."""
    cache = os.environ.get("HEAP_EXPLORER_SOURCE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "heap-explorer",
        "sources")
    os.makedirs(cache, exist_ok=True)
    carried = []
    for (name, version, source), users in sorted(wanted.items()):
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
                    f"cannot carry the source of the LGPL code in {', '.join(users)}: it is "
                    f"Debian's {name} {version}, and apt-get download says:",
                    *(f"  {line}" for line in said or ["nothing"]),
                    f"Supply {file_name} (https://snapshot.debian.org/package/{source}/"
                    f"{version}/ keeps every version) by putting it into {cache}, or set "
                    "HEAP_EXPLORER_SOURCE_CACHE to a folder that holds it; nothing was "
                    "released")
        if output("dpkg-deb", "--field", path, "Package", "Version") != \
                f"Package: {name}\nVersion: {version}\n":
            raise Failed(f"{path} is not Debian's {name} {version}: remove it, and release "
                         "again")
        carried.append(record(file_name, path, package=notices.Package(
            name, "all", version, source, version)))
    return carried


def make(steps, work, builds, files, commit, epoch):
    """Builds everything, and copies the release's files into work/out; their records."""
    made = []

    def add(path, one):
        """Copies a file into the release under its name, which no other may take."""
        one["path"] = os.path.join(work, "out", one["name"])
        if os.path.lexists(one["path"]):
            raise Failed(f"two of the release's files would both be named {one['name']}")
        shutil.copyfile(path, one["path"])
        made.append(one)

    sources = os.path.join(work, "source")
    copy_sources(os.path.join(sources, "tree"), files, commit, epoch)
    debian_version = output("dpkg-parsechangelog", "--file", os.path.join(
        sources, "tree", "debian", "changelog"), "--show-field", "Version").strip()
    version = debian_version.rpartition("-")[0]
    name = f"heap-explorer-{version}"
    os.rename(os.path.join(sources, "tree"), os.path.join(sources, name))
    # The source tarball, which is the Debian source package's upstream one.
    tarball = os.path.join(sources, f"heap-explorer_{version}.orig.tar.gz")
    steps.run("packing the source tarball", [
        "cmake", f"-DFOLDER={os.path.join(sources, name)}", f"-DARCHIVE={tarball}",
        f"-DEPOCH={epoch}", "-P", os.path.join(HERE, "archive.cmake")])
    add(tarball, record(f"{name}.tar.gz"))
    steps.run("making the Debian source package", ["dpkg-source", "--build", name],
              cwd=sources)
    dsc = os.path.join(sources, f"heap-explorer_{debian_version}.dsc")
    with open(dsc, encoding="utf-8") as text:
        for listed in [dsc] + [os.path.join(sources, one["name"])
                               for one in deb822.Dsc(text)["Files"]]:
            add(listed, record(os.path.basename(listed)))
    # Every static program is built from the source tarball itself, unpacked.
    unpacked = os.path.join(work, "unpacked")
    steps.run("unpacking the source tarball", ["tar", "-xzf", tarball, "-C", unpacked])
    static = configure(steps, work, os.path.join(unpacked, name), builds)
    for facts in static.values():
        if facts["VERSION"] != version:
            raise Failed(f"CMakeLists.txt gives version {facts['VERSION']}, and "
                         f"debian/changelog {debian_version}: make them agree")
    # The source that a static C library's code asks for is had before anything is built.
    rows = {row["name"]: row["packages"] for row in table.read()}
    expected = sources_needed((facts["ARCHIVE"], {package: ["libc.a"] for package in
                                                  licensed(rows.get(folder, []))})
                              for folder, facts in static.items())
    fetch_sources(expected)
    debian = build(steps, work, static, builds, dsc, epoch)
    for folder, facts in static.items():
        packed = os.path.join(work, "packages", folder)
        steps.run(f"packing {facts['ARCHIVE']}", ["cpack", "--config", os.path.join(
            work, folder, "CPackConfig.cmake"), "-B", packed])
        code = linked(facts["LINK_MAP"], facts["ARCHIVE"])
        add(os.path.join(packed, facts["ARCHIVE"]),
            record(facts["ARCHIVE"], linked=code, glibc=facts["GLIBC"]))
        if facts["MODULE"]:
            add(facts["PROGRAM"], record(facts["MODULE"], linked=code))
            add(os.path.join(work, folder, "NOTICES"),
                record(facts["MODULE"].removesuffix(".wasm") + "-NOTICES.txt"))
    for folder, built in debian.items():
        for one in debian_files(built, folder):
            add(one["path"], one)
    for one in fetch_sources(sources_needed((one["name"], one["linked"]) for one in made)):
        add(one["path"], one)
    sbom = os.path.join(work, f"{name}.cdx.json")
    write(sbom, bill_of_materials(made, version, commit, epoch, os.path.join(unpacked, name)))
    add(sbom, record(os.path.basename(sbom)))
    return made


def bill_of_materials(made, version, commit, epoch, tree):
    """The CycloneDX bill of materials that packaging/sbom.js makes of each file's facts."""
    listed = {}
    hashes = index_sha256([package for one in made for package in
                           [*one["linked"], *one["runtime"], one["package"]] if package])

    def describe(package):
        if package.qualified not in listed:
            source, source_version = notices.origin(package)
            listed[package.qualified] = {
                "name": package.name, "version": package.version,
                "architecture": package.architecture, "source": source,
                "sourceVersion": source_version, "licence": notices.licence(package).spdx,
                "sha256": hashes.get((package.name, package.architecture, package.version)),
                "copyright": copyright_of(package)}
        return package.qualified

    with open(os.path.join(tree, "debian", "control"), encoding="utf-8") as control:
        supplier = deb822.Deb822(control)["Maintainer"]
    holder = re.search(r"^Copyright .*$", read(os.path.join(tree, "LICENSE")), re.MULTILINE)
    # A name-based serial number: the same release always has the same.
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"heap-explorer/{commit}").urn
    facts = {"version": version, "commit": commit, "epoch": epoch, "distro": "debian-12",
             "serial": serial,
             "tool": ME, "supplier": supplier, "copyright": holder.group(0) if holder else "",
             "files": [{"name": one["name"], "sha256": sha256(one["path"]),
                        "linked": [describe(package) for package in one["linked"]],
                        "needs": [describe(package) for package in one["runtime"]],
                        "glibc": one["glibc"],
                        "package": one["package"] and describe(one["package"])}
                       for one in sorted(made, key=lambda one: one["name"].encode())],
             "packages": listed}
    said = subprocess.run(["node", os.path.join(HERE, "sbom.js")], input=json.dumps(facts),
                          capture_output=True, text=True, timeout=300, check=False, cwd=HERE)
    if said.returncode != 0:
        raise Failed(f"writing heap-explorer-{version}.cdx.json failed:",
                     *("  " + line for line in said.stderr.splitlines()))
    return said.stdout


def index_sha256(wanted):
    """The SHA-256 of each package's .deb in Debian's index, as apt-cache shows it."""
    said = subprocess.run(["apt-cache", "show", *dict.fromkeys(
        f"{one.qualified}={one.version}" for one in wanted)], capture_output=True, text=True,
        timeout=300, check=False, env=dict(os.environ, LC_ALL="C"))
    # Of a version that the index holds no longer, it says only that it is not found.
    errors = [line for line in said.stderr.splitlines() if not re.fullmatch(
        r"W: .*|E: Version '.*' for '.*' was not found|E: No packages found", line)]
    if said.returncode not in (0, 100) or errors:
        raise Failed(f"apt-cache show, asked for what Debian's index says of the packages "
                     f"linked in, failed with status {said.returncode}:",
                     *(f"  {line}" for line in errors))
    return {(one["Package"], one["Architecture"], one["Version"]): one["SHA256"]
            for one in deb822.Deb822.iter_paragraphs(said.stdout) if "SHA256" in one}


def copyright_of(package):
    """The copyright lines of a package's copyright file, or of one of the same source."""
    paths = [f"/usr/share/doc/{package.name}/copyright"]
    if not os.path.exists(paths[0]):
        built = output("dpkg-query", "--show", "--showformat=${source:Package} ${Package}\n")
        paths = [f"/usr/share/doc/{name}/copyright" for source, name in
                 (line.split() for line in built.splitlines()) if source == package.source]
    paths = [path for path in paths if os.path.exists(path)]
    if not paths:
        raise Failed(f"no copyright file of {package.name}, nor of another installed package "
                     f"of its source {package.source}, names its copyright holders")
    content = read(paths[0])
    try:
        # A machine-readable copyright file names them in its Copyright fields.
        found = copyright.Copyright(content.splitlines(keepends=True), strict=False)
        lines = [line for paragraph in [found.header, *found.all_paragraphs()]
                 for line in (getattr(paragraph, "copyright", None) or "").splitlines()]
    except (copyright.NotMachineReadableError, copyright.MachineReadableFormatError):
        lines = re.findall(r"^\s*(Copyright \(C\)[^\n]*|©[^\n]*)", content,
                           re.MULTILINE | re.IGNORECASE)
    return "\n".join(dict.fromkeys(line.strip() for line in lines if line.strip()))


def write_release(steps, made, dist, signer):
    """Copies the files beside DIR, checks the copies, signs, and renames the folder DIR."""
    parent = os.path.dirname(dist)
    try:
        os.makedirs(parent, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=f".{os.path.basename(dist)}.part.", dir=parent)
    except OSError as error:
        raise Failed(f"cannot write into {parent}: {error.strerror}") from error
    step = f"writing the release beside {dist}"
    try:
        sums = {one["name"]: sha256(one["path"])
                for one in sorted(made, key=lambda one: one["name"].encode())}
        out = os.path.dirname(made[0]["path"])
        write(os.path.join(out, "SHA256SUMS"),
              "".join(f"{digest}  {name}\n" for name, digest in sums.items()))
        # Each file under a name of its own until it is whole.
        for name in [*sums, "SHA256SUMS"]:
            steps.run(step, ["cp", os.path.join(out, name), os.path.join(staging, name + ".part")])
            os.replace(os.path.join(staging, name + ".part"), os.path.join(staging, name))
        differ = [name for name, digest in sums.items()
                  if sha256(os.path.join(staging, name)) != digest]
        if differ:
            raise Failed(f"{step} failed: the copies are not what was made",
                         output=[f"{name}: FAILED" for name in differ])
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
                raise Failed(f"{dist} was filled while the release was made, by another "
                             "release perhaps; it is left as it is") from error
            raise Failed(f"the finished release could not be renamed to {dist}:",
                         f"  {error.strerror}") from error
    except OSError as error:
        raise Failed(f"{step} failed: {error}") from error
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return sums


def release(key, dist):
    """Checks everything that it can first, then makes the release into dist."""
    # File names sort, and tools speak, the same in every locale.
    os.environ["LC_ALL"] = "C"
    if notices.native() != "amd64":
        raise Failed(f"a release is made on an amd64 (x86-64) machine, and this one is "
                     f"{notices.native()}:", "  its own programs and Debian package would "
                     "take the names of the cross-built ones.")
    check_folder(dist)
    try:
        rows = table.read()
    except (table.Malformed, OSError) as error:
        raise Failed(f"cannot read packaging/platforms: {error}") from error
    missing = missing_tools(rows, key)
    if missing:
        raise Failed("cannot make a release; missing:", *(f"  {one}" for one in missing),
                     "Install the Debian packages named with apt-get install.")
    signer = signer_of(key) if key else None
    commit, files, epoch = committed()
    os.environ["SOURCE_DATE_EPOCH"] = str(epoch)
    # What the release makes itself takes the modes that this umask leaves.
    os.umask(0o022)
    for name in list(os.environ):
        if name in UNSET or name.startswith(("LC_", "DEB_", "DPKG_")) and name != "LC_ALL":
            del os.environ[name]
    try:
        work = tempfile.mkdtemp()
    except OSError as error:
        raise Failed(f"cannot make a work folder in {tempfile.gettempdir()}") from error
    steps = Steps(os.path.join(work, "logs"))
    try:
        for folder in ("tmp", "out", "logs", "source", "unpacked"):
            os.mkdir(os.path.join(work, folder))
        # What the compilers and packers leave in a temporary folder goes where it is
        # removed.
        os.environ["TMPDIR"] = os.path.join(work, "tmp")
        sums = write_release(steps, make(steps, work, table.builds(rows), files, commit,
                                         epoch), dist, signer)
    finally:
        # A second signal does not cut the cleaning up short.
        for number in ENDING:
            signal.signal(number, signal.SIG_IGN)
        steps.end()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{ME}: wrote {' '.join(sums)} and SHA256SUMS"
          f"{' and SHA256SUMS.asc' if signer else ''} into {dist}")
    print(f"{ME}: SHA256SUMS is signed, in SHA256SUMS.asc, by the key {signer}" if signer
          else f"{ME}: the release is unsigned: {ME} --sign KEY signs SHA256SUMS")


def main():
    key, dist = arguments(sys.argv[1:])
    for number in ENDING:
        signal.signal(number, interrupted)
    try:
        release(key, dist)
    except Failed as failure:
        sys.exit(str(failure))
    except (notices.Unknown, OSError, subprocess.SubprocessError) as error:
        sys.exit(f"{ME}: {error}")
    except Interrupted as signalled:
        print(f"{ME}: interrupted; nothing was released", file=sys.stderr)
        sys.exit(signalled.args[0])


if __name__ == "__main__":
    main()

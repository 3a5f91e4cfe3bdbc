"""What dpkg says of the Debian packages a build used: the package of a file, the packages
whose code a link map says is in a program, and where that code comes from.

Every package is a Package, named with its architecture, so that one installed for two
architectures (libc6-dev for amd64 and for arm64, say) is never taken for the other. It
asks dpkg-query, and reads no file of dpkg's itself.
"""

import dataclasses
import functools
import os
import re
import subprocess


class Unknown(Exception):
    """What dpkg cannot say, in words for the release's user."""


@dataclasses.dataclass(frozen=True)
class Package:
    """An installed Debian package: its name, architecture (all for none), version, the
    source package and version it was built from, and its Built-Using field."""
    name: str
    architecture: str
    version: str
    source: str
    source_version: str
    built_using: str = ""

    @property
    def qualified(self):
        """Its name with its architecture, as dpkg names a package of several."""
        return f"{self.name}:{self.architecture}"

    def relation_name(self, native):
        """Its name as dpkg's relations name it here: qualified where it is foreign."""
        return self.name if self.architecture in (native, "all") else self.qualified


# The fields of a package that dpkg-query shows, a tab between each.
FORMAT = ("${Package}\t${Architecture}\t${Version}\t${source:Package}\t${source:Version}\t"
          "${Built-Using}\t${db:Status-Abbrev}\n")


def run(*command):
    """What a dpkg tool prints; its own words where it fails."""
    try:
        said = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              check=False, env=dict(os.environ, LC_ALL="C"))
    except OSError as error:
        raise Unknown(f"cannot run {command[0]}: {error}") from error
    if said.returncode != 0:
        raise Unknown(f"{' '.join(command)} failed: {said.stderr.strip()}")
    return said.stdout


@functools.lru_cache(maxsize=None)
def native():
    """This machine's Debian architecture."""
    return run("dpkg", "--print-architecture").strip()


@functools.lru_cache(maxsize=None)
def named(name, architecture=None):
    """The installed package of that name (name:architecture names one architecture's);
    of a package installed for several, the native one's, or else the first."""
    if ":" in name and architecture is None:
        name, _, architecture = name.partition(":")
    said = subprocess.run(["dpkg-query", "--show", f"--showformat={FORMAT}", name],
                          capture_output=True, text=True, timeout=120, check=False,
                          env=dict(os.environ, LC_ALL="C"))
    found = [Package(*fields[:6]) for fields in
             (line.split("\t") for line in said.stdout.splitlines())
             if fields[6].startswith("ii") and architecture in (None, fields[1])]
    found.sort(key=lambda one: one.architecture not in (native(), "all"))
    if not found:
        raise Unknown(f"the Debian package {name}{':' + architecture if architecture else ''} "
                      "is not installed")
    return found[0]


# Where /usr is merged, /bin is /usr/bin, and so on; dpkg knows each file by the name that
# its package gave it, which may be either.
MERGED = re.compile(r"^(?:/usr)?(/(?:bin|sbin|lib[^/]*)/.*)$")


# What dpkg-query --search said of each path it was asked about: the name of the package
# that installed it, or None. It reads every package's list of files each time it runs,
# which takes a good part of a second, so a build asks about all its files at once.
SEARCHED = {}


def names_of(path):
    """The names that dpkg may know the file at path by."""
    merged = MERGED.match(path)
    return [path] if not merged else [merged.group(1), "/usr" + merged.group(1)]


def ask(paths):
    """Asks dpkg-query, once, which packages installed the files at paths, and every link
    on the way to each, of those not asked about before."""
    names = []
    for path in paths:
        for link in chain(path) + [os.path.realpath(path)]:
            names += [name for name in names_of(link) if name not in SEARCHED]
    names = list(dict.fromkeys(names))
    if not names:
        return
    said = subprocess.run(["dpkg-query", "--search", *names], capture_output=True, text=True,
                          timeout=120, check=False, env=dict(os.environ, LC_ALL="C"))
    answered = {}
    for line in said.stdout.splitlines():
        owners, _, found = line.rpartition(": ")
        answered.setdefault(found, owners)
    for name in names:
        owners = answered.get(name)
        SEARCHED[name] = owners if owners and "," not in owners else None


def chain(path):
    """path, made absolute, and every link on the way from it to the file it leads to."""
    found, link = [], os.path.abspath(path)
    while link not in found:
        found.append(link)
        if not os.path.islink(link):
            break
        link = os.path.normpath(os.path.join(os.path.dirname(link), os.readlink(link)))
    return found


def search(path):
    """The package that installed the file at path, as that path names it (or names it
    where /usr is merged); None for none."""
    ask([path])
    for name in names_of(path):
        if SEARCHED.get(name):
            return named(SEARCHED[name])
    return None


# Each build asks of the same compilers, tools and libraries.
@functools.lru_cache(maxsize=None)
def owners(path):
    """The packages of a file and of every link on the way to it: a command's link on the
    PATH (riscv64-linux-gnu-g++, of g++-riscv64-linux-gnu) is a package of its own, beside
    that of the program it leads to (g++-12-riscv64-linux-gnu). A development package's
    link to a shared library is its own."""
    found = []
    for link in chain(path):
        one = search(link)
        if one and one not in found:
            found.append(one)
    if not found:
        one = search(os.path.realpath(path))
        if one is None:
            raise Unknown(f"no Debian package installed {path}")
        found.append(one)
    return tuple(found)


def owner(path):
    """The package that installed a file, as its path names it, or else the file it leads to."""
    return owners(path)[0]


def linked(link_map):
    """The packages whose code the linker's map says is in the program, each with the files
    it came from: the libraries the link took members from, in the order they were first
    linked, then the start-up objects it loaded."""
    try:
        with open(link_map, encoding="utf-8", errors="replace") as text:
            content = text.read()
    except OSError as error:
        raise Unknown(f"cannot read the link map {link_map}: {error.strerror}") from error
    paths = re.findall(r"(?:^|[ (])(/[^ ()\n]+\.a)\(", content, re.MULTILINE)
    paths += re.findall(r"^LOAD (/\S+\.o)$", content, re.MULTILINE)
    found = {}
    ask(paths)
    for path in dict.fromkeys(paths):
        found.setdefault(owner(path), []).append(path)
    if not found:
        raise Unknown(f"the link map {link_map} names no library")
    return found


def origin(one, built_using):
    """The source package and version that the code of a library comes from: a cross
    compiler's libraries, and MinGW-w64's GCC, are packaged again from the sources that
    their Built-Using names (the source that the pattern built_using matches)."""
    if built_using:
        for name, version in re.findall(r"(\S+) \(= ([^)]+)\)", one.built_using):
            if re.fullmatch(built_using, name):
                return name, version
    return one.source, one.source_version

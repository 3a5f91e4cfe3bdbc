"""What this machine's Debian packages say: which are installed, which installed a file,
where a library's code comes from, what a .deb needs, and the packages a build used with
all that they depend on, as deb-buildinfo(5) counts them.

Every package is a Package, named with its architecture, so that one installed for two
architectures (libc6-dev for amd64 and for arm64, say) is never taken for the other.
"""

import dataclasses
import functools
import os
import re
import subprocess

# dpkg's record of what is installed.
STATUS = "/var/lib/dpkg/status"


class Unknown(Exception):
    """What dpkg cannot say, in words for the release's user."""


@dataclasses.dataclass(frozen=True)
class Package:
    """An installed Debian package: its name, architecture (all for none), version, the
    source package and version it was built from, and its own fields as dpkg has them."""
    name: str
    architecture: str
    version: str
    source: str
    source_version: str
    depends: str = ""
    provides: str = ""
    essential: bool = False
    built_using: str = ""

    @property
    def qualified(self):
        """Its name with its architecture, as dpkg names a package of several."""
        return f"{self.name}:{self.architecture}"

    def pinned(self, qualified=False):
        """The package at its version, as a Depends field pins it, by its qualified name
        where asked (as deb-buildinfo(5) names a foreign architecture's)."""
        return f"{self.qualified if qualified else self.name} (= {self.version})"


def paragraphs(text):
    """The fields of each paragraph of a Debian control file, as dicts."""
    for block in text.split("\n\n"):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        if fields:
            yield fields


def package(fields):
    """The Package that a paragraph of dpkg's status describes."""
    # "glibc (2.36-9)", or "glibc" at the package's own version, or nothing: its own name.
    source = re.fullmatch(r"(\S+)(?: \((\S+)\))?", fields.get("Source", "")) or None
    depends = ", ".join(filter(None, (fields.get("Pre-Depends"), fields.get("Depends"))))
    return Package(fields["Package"], fields["Architecture"], fields["Version"],
                   source.group(1) if source else fields["Package"],
                   (source.group(2) if source and source.group(2) else fields["Version"]),
                   " ".join(depends.split()), " ".join(fields.get("Provides", "").split()),
                   fields.get("Essential") == "yes",
                   " ".join(fields.get("Built-Using", "").split()))


@functools.lru_cache(maxsize=None)
def installed(status=STATUS):
    """Every package installed, in dpkg's own order."""
    try:
        with open(status, encoding="utf-8") as text:
            fields = list(paragraphs(text.read()))
    except OSError as error:
        raise Unknown(f"cannot read dpkg's record of what is installed: {error}") from error
    return tuple(package(one) for one in fields
                 if one.get("Status", "").endswith(" ok installed"))


@functools.lru_cache(maxsize=None)
def native():
    """This machine's Debian architecture."""
    return run("dpkg", "--print-architecture").strip()


def named(name, architecture=None, status=STATUS):
    """The installed package of that name, of that architecture where given, and else the
    first that dpkg lists; a name may carry its architecture, as name:architecture."""
    if ":" in name and architecture is None:
        name, _, architecture = name.partition(":")
    for one in installed(status):
        if one.name == name and architecture in (None, one.architecture):
            return one
    raise Unknown(f"the Debian package {name}{':' + architecture if architecture else ''} "
                  "is not installed")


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


# Each build asks of the same compilers, tools and libraries.
@functools.lru_cache(maxsize=None)
def owner(path):
    """The package that installed the file at path, as its path names it (a development
    package's link to a shared library is its own), or else as the file it links to."""
    tried = []
    for candidate in dict.fromkeys([os.path.abspath(path), os.path.realpath(path)]):
        tried.append(candidate)
        said = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True,
                              text=True, timeout=120, check=False,
                              env=dict(os.environ, LC_ALL="C"))
        for line in said.stdout.splitlines():
            names, _, found = line.rpartition(": ")
            if found == candidate and "," not in names:
                return named(names)
    raise Unknown(f"no Debian package installed {' or '.join(tried)}")


def linked(link_map, loaded=False):
    """The packages whose code the linker's map says is in the program: of the libraries
    it took members from, in the order they were first linked, then of the start-up
    objects it loaded; and with loaded, of every library it read, shared ones too."""
    try:
        with open(link_map, encoding="utf-8", errors="replace") as text:
            content = text.read()
    except OSError as error:
        raise Unknown(f"cannot read the link map {link_map}: {error.strerror}") from error
    paths = re.findall(r"(?:^|[ (])(/[^ ()\n]+\.a)\(", content, re.MULTILINE)
    paths += re.findall(r"^LOAD (/\S+\.o)$", content, re.MULTILINE)
    if loaded:
        paths += re.findall(r"^LOAD (/\S+\.(?:a|so))$", content, re.MULTILINE)
    packages = list(dict.fromkeys(owner(path) for path in dict.fromkeys(paths)))
    if not packages:
        raise Unknown(f"the link map {link_map} names no library")
    return packages


def origin(one, built_using):
    """The source package and version that the code of a library comes from: a cross
    compiler's libraries, and MinGW-w64's GCC, are packaged again from the sources that
    their Built-Using names (the source that the pattern built_using matches)."""
    if built_using:
        for name, version in re.findall(r"(\S+) \(= ([^)]+)\)", one.built_using):
            if re.fullmatch(built_using, name):
                return name, version
    return one.source, one.source_version


def needed(deb, architecture):
    """The installed packages that a .deb depends on: those of its Depends, of its
    architecture."""
    fields = run("dpkg-deb", "--field", deb, "Depends")
    # "libc6 (>= 2.34), libstdc++6 (>= 5.2)"
    names = [re.sub(r"\s*\(.*?\)", "", group).split("|")[0].strip()
             for group in fields.split(",") if group.strip()]
    return [named(name, architecture) for name in names]


def alternatives(depends):
    """Every package name that a Depends field names, with its architecture qualifier
    where it has one."""
    return [re.split(r"[\s(]", alternative.strip(), maxsplit=1)[0]
            for group in depends.split(",") for alternative in group.split("|")
            if alternative.strip()]


def closure(seeds, status=STATUS):
    """What deb-buildinfo(5) lists as installed for a build that used the packages named
    in seeds (name, or name:architecture for a foreign one): every essential package,
    build-essential and those, with everything they depend on, every alternative and every
    provider of a virtual package, recursively. Each is pinned at its version, and named
    with its architecture where a foreign one was asked for; they are sorted by name and
    version, as dpkg-genbuildinfo sorts them."""
    everything = installed(status)
    by_name, providers = {}, {}
    for one in everything:
        by_name.setdefault(one.name, []).append(one)
        for provided in alternatives(one.provides):
            providers.setdefault(provided.partition(":")[0], []).append(one.name)
    waiting = [one.name for one in everything if one.essential]
    waiting += ["build-essential:native", *seeds]
    seen, found = set(), {}
    while waiting:
        name = waiting.pop(0)
        if name in seen:
            continue
        seen.add(name)
        name, _, architecture = name.partition(":")
        required = architecture if architecture not in ("", "all", "any", "native") else None
        match = next((one for one in by_name.get(name, ())
                      if required in (None, one.architecture)), None)
        if match is None:
            waiting += providers.get(name, [])
            continue
        found[(match.name, match.architecture if required else None)] = match
        for depended in alternatives(match.depends):
            # A foreign package's dependencies are of its architecture, where there is one.
            if (required and ":" not in depended
                    and any(other.architecture == match.architecture
                            for other in by_name.get(depended, ()))):
                depended += ":" + match.architecture
            waiting.append(depended)
    listed = sorted(found.items(), key=lambda item: (item[1].name, item[1].version))
    return [one.pinned(qualified=bool(architecture)) for (_, architecture), one in listed]

#!/usr/bin/env python3
"""What dpkg and the licence table say of the libraries linked into a build, and the
NOTICES of a static build, which it writes whole or not at all.

Usage: packaging/notices.py MAP SYSTEM VERSION OUTPUT

MAP is the linker's map of the program, SYSTEM the system it was built for, and VERSION
heap-explorer's.
"""

import dataclasses
import fnmatch
import functools
import json
import os
import re
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
LICENCES = os.path.join(HERE, "licences.json")
# Where Debian keeps the full texts of common licences, which the notices carry.
COMMON_LICENCES = "/usr/share/common-licenses"
# The fields of a package that dpkg-query shows, a tab between each.
FORMAT = ("${Package}\t${Architecture}\t${Version}\t${source:Package}\t${source:Version}\t"
          "${Built-Using}\t${db:Status-Abbrev}\n")


class Unknown(Exception):
    """What dpkg or the licence table cannot say, in words for the release's user."""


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

    def relation_name(self, native_architecture):
        """Its name as dpkg's relations name it here: qualified where it is foreign."""
        return (self.name if self.architecture in (native_architecture, "all")
                else self.qualified)


def dpkg(*command):
    """What a dpkg tool prints, whatever its status (dpkg-query says what it found of
    several names, and fails for the others)."""
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=120,
                              check=False, env=dict(os.environ, LC_ALL="C")).stdout
    except (OSError, subprocess.SubprocessError) as error:
        raise Unknown(f"cannot run {command[0]}: {error}") from error


@functools.lru_cache(maxsize=None)
def native():
    """This machine's Debian architecture."""
    return dpkg("dpkg", "--print-architecture").strip()


@functools.lru_cache(maxsize=None)
def named(name, architecture=None):
    """The installed package of that name (name:architecture names one architecture's);
    of a package installed for several, the native one's, or else the first."""
    if ":" in name and architecture is None:
        name, _, architecture = name.partition(":")
    found = [Package(*fields[:6]) for fields in
             (line.split("\t") for line in dpkg("dpkg-query", "--show",
                                                f"--showformat={FORMAT}", name).splitlines())
             if fields[6].startswith("ii") and architecture in (None, fields[1])]
    found.sort(key=lambda one: one.architecture not in (native(), "all"))
    if not found:
        raise Unknown(f"the Debian package {name}{':' + architecture if architecture else ''} "
                      "is not installed")
    return found[0]


def names_of(path):
    """The names that dpkg may know a file by: where /usr is merged, /lib is /usr/lib."""
    merged = re.match(r"^(?:/usr)?(/(?:bin|sbin|lib[^/]*)/.*)$", path)
    return [path] if not merged else [merged.group(1), "/usr" + merged.group(1)]


def owners(paths):
    """The package that installed each file, as its path names it or else as the file it
    leads to, by one dpkg-query --search (which reads every package's list of files)."""
    candidates = {path: [*names_of(os.path.normpath(path)),
                         *names_of(os.path.realpath(path))] for path in paths}
    said = {}
    for line in dpkg("dpkg-query", "--search",
                     *dict.fromkeys(sum(candidates.values(), []))).splitlines():
        packages, _, found = line.rpartition(": ")
        if packages and "," not in packages and not line.startswith("diversion"):
            said.setdefault(found, packages)
    found = {}
    for path, names in candidates.items():
        package = next((said[name] for name in names if name in said), None)
        if package is None:
            raise Unknown(f"no Debian package installed {path}")
        found[path] = named(package)
    return found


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
    for path, package in owners(list(dict.fromkeys(paths))).items():
        found.setdefault(package, []).append(path)
    if not found:
        raise Unknown(f"the link map {link_map} names no library")
    return found


@functools.lru_cache(maxsize=None)
def licences():
    """The licence table's rows, each with its patterns of package names (see its notes)."""
    with open(LICENCES, encoding="utf-8") as table:
        return [types.SimpleNamespace(**{"built_using": None, "source_package": None,
                                         "linkable": [], **entry}) for entry in json.load(table)]


def licence(package):
    """The licence table's row of a package's code; Unknown for one it does not know."""
    for found in licences():
        if any(fnmatch.fnmatchcase(package.name, pattern) for pattern in found.packages):
            return found
    raise Unknown(f"no notice known for the libraries of the Debian package {package.name}")


def origin(package):
    """The source package and version that a package's code comes from: a cross
    compiler's libraries, and MinGW-w64's GCC, are packaged again from the sources that
    their Built-Using names (the source that the licence table's pattern matches)."""
    pattern = licence(package).built_using
    for name, version in re.findall(r"(\S+) \(= ([^)]+)\)", package.built_using):
        if pattern and re.fullmatch(pattern, name):
            return name, version
    return package.source, package.source_version


def source_needed(package, files):
    """The Debian package, name and version, that holds the complete source of what a
    program took from package, as its licence asks to go with the program; None where the
    files taken are all of those that their own exception lets any program carry."""
    found = licence(package)
    if not found.source_package or all(
            any(fnmatch.fnmatchcase(os.path.basename(path), pattern)
                for pattern in found.linkable) for path in files):
        return None
    return found.source_package, origin(package)[1]


def notices(linked, system, version):
    """The notices of a static heap-explorer for system, whose link took code from linked
    (each package, with the files it came from): each library, its licence and source, then
    each copyright file once and the full text of each licence they name."""
    lines = f"""heap-explorer {version} for {system}: the libraries linked into the program

heap-explorer itself is released under the MIT licence, in LICENSE beside this file.
The program also contains the libraries below, linked in statically, each under its
own licence. Each library's Debian copyright file follows the list, then the full text
of each licence named in it.

To rebuild the program, or to relink it with other versions of these libraries,
modified ones included, build it from its complete source, heap-explorer-{version}.tar.gz,
released with it under the MIT licence: its README.md says how.

""".splitlines()
    texts = []
    for package, files in linked.items():
        found = licence(package)
        source, source_version = origin(package)
        needed = source_needed(package, files)
        what = found.what
        if found.source_package and not needed:
            what += "'s start-up code"
        # A .dsc is named without the version's epoch.
        dsc = f"{source}_{source_version.partition(':')[2] or source_version}.dsc"
        lines += [f"- {what}: Debian package {package.relation_name(native())},",
                  f"  version {package.version}, under the {found.words}.",
                  f"  Its code comes from Debian's source package {source}, version "
                  f"{source_version},",
                  f"  {dsc} with the files it names, which",
                  f"  https://snapshot.debian.org/package/{source}/{source_version}/ keeps",
                  f"  (`apt-get source {source}={source_version}` fetches it too)."]
        if needed:
            # The LGPL asks for the library's source to go with the program.
            name, at = needed
            lines += ["  The release of heap-explorer carries that source, complete, beside its",
                      f"  archives: Debian's package {name}_{at.partition(':')[2] or at}_all.deb,",
                      "  which holds it with Debian's changes applied, and Debian's patches and",
                      "  build scripts in its debian/ folder; `dpkg-deb -x` unpacks it."]
        elif found.source_package:
            names = ", ".join(sorted({os.path.basename(path) for path in files}))
            lines += [f"  Only its start-up code is in the program ({names}): each of those",
                      "  files lets any program carry it, under terms of the program's own.",
                      "  The program uses the system's own copy of the library, libc.so.6."]
        if found.text and found.text not in texts:
            texts.append(found.text)
    text = "\n".join(lines) + "\n"
    # Packages built from the same Debian source share their copyright file.
    shown = set()
    for package in linked:
        copyright_file = f"/usr/share/doc/{package.name}/copyright"
        with open(copyright_file, encoding="utf-8") as content:
            words = content.read()
        if words not in shown:
            shown.add(words)
            text += f"\n\n==== {copyright_file}\n\n{words}"
    for name in texts:
        with open(os.path.join(COMMON_LICENCES, name), encoding="utf-8") as content:
            text += f"\n\n==== The licence {name}, in {COMMON_LICENCES}/{name}\n\n{content.read()}"
    return text


def main(arguments):
    if len(arguments) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    link_map, system, version, output = arguments
    text = notices(linked(link_map), system, version)
    with open(output + ".part", "w", encoding="utf-8") as written:
        written.write(text)
    os.replace(output + ".part", output)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (Unknown, OSError) as error:
        sys.exit(f"packaging/notices.py: {error}")

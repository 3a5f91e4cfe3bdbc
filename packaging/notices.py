#!/usr/bin/env python3
"""The licence table, and the notices of the libraries linked into a static build of
heap-explorer, with their licence texts, as the build writes them into NOTICES.

Usage: packaging/notices.py MAP SYSTEM VERSION OUTPUT

MAP is the link map that the linker wrote of the program, SYSTEM the system it was built
for, as the notices name it, and VERSION heap-explorer's. The libraries are those the map
names; everything else is read off the installed Debian packages, their copyright files
and packaging/licences.json. The notices are written whole, or not at all.
"""

import fnmatch
import functools
import json
import os
import sys

# Every static build runs it from the sources, which it leaves as they were: no compiled
# modules beside it.
sys.dont_write_bytecode = True
import packages  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LICENCES = os.path.join(HERE, "licences.json")
# Where Debian keeps the full texts of common licences, which the notices carry.
COMMON_LICENCES = "/usr/share/common-licenses"


class Licence:
    """What the licence table says of the code of a Debian package: what it is, its licence
    in words, as the name of its text in /usr/share/common-licenses and as an SPDX
    expression; the source that a cross package's Built-Using names; the Debian package that
    holds the complete source of that code, at the source's version, where its licence asks
    for the source to go with the program; and the files of it (start-up code) whose own
    exception lets any program carry them without that."""

    def __init__(self, entry):
        self.what, self.text, self.words = entry["what"], entry["text"], entry["words"]
        self.spdx, self.built_using = entry["spdx"], entry.get("built_using")
        self.source_package = entry.get("source_package")
        self.linkable = entry.get("linkable", [])


@functools.lru_cache(maxsize=None)
def licences(path=LICENCES):
    """The licence table: (patterns, Licence) for each row."""
    with open(path, encoding="utf-8") as table:
        return [(entry["packages"], Licence(entry)) for entry in json.load(table)]


def licence(package):
    """The Licence of a package's code; Unknown for a package the table does not know."""
    for patterns, found in licences():
        if any(fnmatch.fnmatchcase(package.name, pattern) for pattern in patterns):
            return found
    raise packages.Unknown(f"no notice known for the libraries of the Debian package "
                           f"{package.name}")


def origin(package):
    """The source package and version that a package's code comes from."""
    return packages.origin(package, licence(package).built_using)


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
    lines = [f"heap-explorer {version} for {system}: the libraries linked into the program",
             "",
             "heap-explorer itself is released under the MIT licence, in LICENSE beside this "
             "file.",
             "The program also contains the libraries below, linked in statically, each under "
             "its",
             "own licence. Each library's Debian copyright file follows the list, then the full "
             "text",
             "of each licence named in it.",
             "",
             "To rebuild the program, or to relink it with other versions of these libraries,",
             "modified ones included, build it from its complete source, "
             f"heap-explorer-{version}.tar.gz,",
             "released with it under the MIT licence: its README.md says how.",
             ""]
    texts, native = [], packages.native()
    for package, files in linked.items():
        found = licence(package)
        source, source_version = origin(package)
        needed = source_needed(package, files)
        what = found.what
        if found.source_package and not needed:
            what += "'s start-up code"
        # A .dsc is named without the version's epoch.
        dsc = f"{source}_{source_version.partition(':')[2] or source_version}.dsc"
        lines += [f"- {what}: Debian package {package.relation_name(native)},",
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
    base_files = packages.named("base-files").version
    for name in texts:
        with open(os.path.join(COMMON_LICENCES, name), encoding="utf-8") as content:
            text += (f"\n\n==== {COMMON_LICENCES}/{name} (Debian package base-files "
                     f"{base_files})\n\n{content.read()}")
    return text


def main(arguments):
    if len(arguments) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    link_map, system, version, output = arguments
    text = notices(packages.linked(link_map), system, version)
    with open(output + ".part", "w", encoding="utf-8") as written:
        written.write(text)
    os.replace(output + ".part", output)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (packages.Unknown, OSError) as error:
        sys.exit(f"packaging/notices.py: {error}")

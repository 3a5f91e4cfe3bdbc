"""The record of each file that a release makes, and every document written from those
records: the notices of what is linked into a static program, SHA256SUMS, the build
records in deb-buildinfo(5)'s format, and the CycloneDX bill of materials.

A record holds facts, never text to be read back: what built the file, each Debian
package whose code is in it, what it needs at run time, and its digests. Each writer
returns its document, which the caller writes whole.
"""

import dataclasses
import fnmatch
import functools
import hashlib
import json
import os
import time
import urllib.parse
import uuid

import debian_packages as debian

HERE = os.path.dirname(os.path.abspath(__file__))
LICENCES = os.path.join(HERE, "licences.json")
# Where Debian keeps the full texts of common licences, which the notices carry.
COMMON_LICENCES = "/usr/share/common-licenses"
# The Debian release whose packages the release's files are made with, as package URLs
# name it.
DISTRO = "debian-12"
# What JavaScript's encodeURIComponent leaves as it is, beside letters, digits and "_.-~".
URI_SAFE = "!*'()"


@dataclasses.dataclass
class Build:
    """What configuring one build found, as it wrote it in release-info.json."""
    folder: str
    version: str
    system: str
    processor: str
    compiler: str
    program: str
    link_map: str
    tools: list
    architecture: str = "all"
    archive: str = ""
    module: str = ""

    @classmethod
    def read(cls, folder):
        with open(os.path.join(folder, "release-info.json"), encoding="utf-8") as info:
            fields = json.load(info)
        return cls(folder=folder, **fields)


@dataclasses.dataclass
class Record:
    """One file of the release: its name and path; the Debian architecture it is for (all
    for none, and for the source); the compiler's package; the packages whose code is
    linked into it; those it needs at run time (a .deb's Depends); the packages of the
    tools that made and packed it; and whether the release's own build records hold it,
    as they hold all it builds but what dpkg records itself (a .deb, and that .buildinfo
    and its .changes), and Debian's own source packages that it carries."""
    name: str
    path: str
    architecture: str = "all"
    compiler: debian.Package = None
    linked: list = dataclasses.field(default_factory=list)
    runtime: list = dataclasses.field(default_factory=list)
    tools: list = dataclasses.field(default_factory=list)
    own_record: bool = True
    # Its digests, by algorithm, as each is first asked for: SHA256SUMS, the build record
    # and the bill of materials each name the file's SHA-256.
    digests: dict = dataclasses.field(default_factory=dict, repr=False)

    def digest(self, algorithm):
        """The file's digest by the named algorithm (md5, sha1, sha256), in hex."""
        if algorithm not in self.digests:
            with open(self.path, "rb") as content:
                self.digests[algorithm] = hashlib.file_digest(content, algorithm).hexdigest()
        return self.digests[algorithm]

    @property
    def size(self):
        return os.path.getsize(self.path)


class Licence:
    """What the licence table says of the code of a Debian package."""

    def __init__(self, entry):
        self.what, self.text, self.words = entry["what"], entry["text"], entry["words"]
        self.spdx, self.built_using = entry["spdx"], entry.get("built_using")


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
    raise debian.Unknown(f"no notice known for the libraries of the Debian package "
                         f"{package.name}")


def origin(package):
    """The source package and version that a package's code comes from."""
    return debian.origin(package, licence(package).built_using)


def notices(linked, system, version):
    """The notices of a static heap-explorer for system, whose link took code from the
    packages linked: each library, its licence and source, then each copyright file once
    and the full text of each licence they name."""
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
    texts, native = [], debian.native()
    for package in linked:
        found = licence(package)
        source, source_version = origin(package)
        # Another architecture's package, by the name that dpkg gives it.
        name = package.qualified if foreign(package, native) else package.name
        # A .dsc is named without the version's epoch.
        dsc = f"{source}_{source_version.partition(':')[2] or source_version}.dsc"
        lines += [f"- {found.what}: Debian package {name},",
                  f"  version {package.version}, under the {found.words}.",
                  f"  Its code comes from Debian's source package {source}, version "
                  f"{source_version},",
                  f"  {dsc} with the files it names, which",
                  f"  https://snapshot.debian.org/package/{source}/{source_version}/ keeps",
                  f"  (`apt-get source {source}={source_version}` fetches it too)."]
        # The LGPL asks for the library's source to go with the program.
        if carries_source(package):
            lines += ["  The release of heap-explorer carries that source package beside its",
                      f"  archives, as {dsc} and the files it names, where Debian's",
                      "  archive still holds that version; where it does not, the release says so."]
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
    base_files = debian.named("base-files").version
    for name in texts:
        with open(os.path.join(COMMON_LICENCES, name), encoding="utf-8") as content:
            text += (f"\n\n==== {COMMON_LICENCES}/{name} (Debian package base-files "
                     f"{base_files})\n\n{content.read()}")
    return text


def foreign(package, native):
    """Whether a package is of another architecture than the native one, and not of all."""
    return package.architecture not in (native, "all")


def carries_source(package):
    """Whether a release carries the source of the code that a package links into a static
    program, as the LGPL, which the package's licence is, asks it to."""
    return licence(package).text == "LGPL-2.1"


def sha256sums(records):
    """SHA256SUMS of the records' files, as sha256sum writes it, sorted by name."""
    return "".join(f"{record.digest('sha256')}  {record.name}\n"
                   for record in sorted(records, key=lambda record: record.name.encode()))


def buildinfo_name(version, architecture):
    """The name of a build record, as deb-buildinfo(5) names one of an architecture."""
    return f"heap-explorer_{version}_{architecture}.buildinfo"


def buildinfo(architecture, records, version, commit, epoch, build_architecture, vendor,
              installed):
    """The build record of the files of one architecture, as deb-buildinfo(5) defines it,
    one paragraph: their checksums, the packages installed (installed: what
    debian.closure gives of every package that made them) and the environment that
    matters; then the release's own fields, which Debian's format has no place for, as X-
    fields: the commit, and the packages each file was made with."""
    records = sorted(records, key=lambda record: record.name.encode())
    lines = ["Format: 1.0", "Source: heap-explorer", "Binary: heap-explorer",
             f"Architecture: {architecture}", f"Version: {version}"]
    for algorithm, field in [("md5", "Md5"), ("sha1", "Sha1"), ("sha256", "Sha256")]:
        lines.append(f"Checksums-{field}:")
        lines += [f" {record.digest(algorithm)} {record.size} {record.name}"
                  for record in records]
    lines += [f"Build-Origin: {vendor}", f"Build-Architecture: {build_architecture}",
              "Installed-Build-Depends:"]
    lines += [f" {pinned}," for pinned in installed]
    lines[-1] = lines[-1].rstrip(",")
    lines += ["Environment:", ' LC_ALL="C"', f' SOURCE_DATE_EPOCH="{epoch}"']
    # In the order that Dpkg::Control writes fields of their own in.
    if any(record.compiler for record in records):
        lines.append("X-Built-With:")
    for record in records:
        made_with = [("compiler", record.compiler)] if record.compiler else []
        made_with += [(licence(package).what, package) for package in record.linked]
        made_with += [("needed at run time", package) for package in record.runtime]
        if made_with:
            lines.append(f" {record.name}:")
            lines += [f"  {what}: {package.pinned(foreign(package, build_architecture))}"
                      for what, package in made_with]
    lines.append(f"X-Commit: {commit}")
    return "\n".join(lines) + "\n"


def purl(package, source=False):
    """A package's URL in its canonical form, as packageurl-js writes it: the name
    percent-encoded (libstdc%2B%2B6), the version too but for the epoch's colon and a +,
    and the qualifiers sorted; a source package's architecture is source."""
    if source:
        name, version = origin(package)
        architecture = "source"
    else:
        name, version, architecture = package.name, package.version, package.architecture
    return (f"pkg:deb/debian/{urllib.parse.quote(name, safe=URI_SAFE)}"
            f"@{urllib.parse.quote(version, safe=URI_SAFE + ':+')}"
            f"?arch={architecture}&distro={DISTRO}")


def component(package, ref):
    """A Debian package as a CycloneDX component, under the given reference: its name,
    version, package URL, licence, supplier, and the source package it was built from."""
    name, version = origin(package)
    return {"type": "library", "bom-ref": ref, "supplier": {"name": "Debian"},
            "name": package.name, "version": package.version, "purl": purl(package),
            "licenses": [{"expression": licence(package).spdx}],
            "pedigree": {"ancestors": [{"type": "library", "name": name, "version": version,
                                        "purl": purl(package, source=True)}]}}


def sbom(records, version, commit, epoch, maintainers, tool):
    """The CycloneDX 1.5 bill of materials of the records' files: each by its SHA-256,
    holding the packages whose code is linked into it as components of its own, and
    depending on those it needs at run time, which are components of the release."""
    files, needed, dependencies = [], {}, []
    for record in sorted(records, key=lambda record: record.name.encode()):
        ref = f"file:{record.name}"
        entry = {"type": "file", "bom-ref": ref, "name": record.name,
                 "hashes": [{"alg": "SHA-256", "content": record.digest("sha256")}]}
        if record.linked:
            entry["components"] = [component(package, f"{ref}#{purl(package)}")
                                   for package in record.linked]
        files.append(entry)
        for package in record.runtime:
            needed.setdefault(purl(package), package)
        dependencies.append({"ref": ref, "dependsOn": sorted(
            purl(package) for package in record.runtime)})
    name, _, address = maintainers.partition(" <")
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, f'heap-explorer/{commit}')}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "tools": {"components": [{"type": "application", "name": tool,
                                      "version": version}]},
            "component": {"type": "application", "bom-ref": "heap-explorer",
                          "name": "heap-explorer", "version": version,
                          "licenses": [{"license": {"id": "MIT"}}]},
            "supplier": {"name": name, "contact": [{"email": address.rstrip(">")}]},
        },
        "components": files + [component(package, ref)
                               for ref, package in sorted(needed.items())],
        "dependencies": dependencies,
    }
    return json.dumps(document, indent=2) + "\n"

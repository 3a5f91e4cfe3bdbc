"""Fetches Debian source packages, as `apt-get source` gives them with a deb-src entry, for
the release to carry the corresponding source of the LGPL code in its static programs.

apt is given a configuration of its own, in a cache folder: deb-src entries for every deb
entry of this machine's, and lists and downloads of its own, so that nothing of the
machine's apt changes and no root is needed. apt checks each file it fetches against the
archive's signed index, and fetches again only what the cache lacks. One release at a time
uses a cache.
"""

import fcntl
import glob
import os
import re
import subprocess

import debian_packages as debian

# Where apt's own configuration says what it fetches from.
APT_SOURCES = ("/etc/apt/sources.list", "/etc/apt/sources.list.d")


class Unavailable(Exception):
    """A version of a source package that apt cannot fetch from Debian's archive, which
    no longer holds it, or no longer serves it, in apt's words."""


def cache_folder():
    """Where fetched sources are kept: HEAP_EXPLORER_SOURCE_CACHE, or the user's cache."""
    return os.environ.get("HEAP_EXPLORER_SOURCE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "heap-explorer",
        "sources")


def deb_entries():
    """This machine's deb entries, in deb822 form: one-line entries of sources.list
    files are turned into paragraphs."""
    entries = []
    files = [APT_SOURCES[0]] + sorted(glob.glob(os.path.join(APT_SOURCES[1], "*.list"))
                                      + glob.glob(os.path.join(APT_SOURCES[1], "*.sources")))
    for path in files:
        try:
            with open(path, encoding="utf-8") as text:
                content = text.read()
        except OSError:
            continue
        if path.endswith(".sources"):
            entries += [fields for fields in debian.paragraphs(re.sub(
                r"^#.*\n", "", content, flags=re.MULTILINE))
                        if "deb" in fields.get("Types", "").split()
                        and fields.get("Enabled", "yes") == "yes"]
            continue
        for line in content.splitlines():
            match = re.fullmatch(r"\s*deb\s+(\[[^]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
            if match:
                options = dict(option.split("=", 1) for option in
                               (match.group(1) or "").strip("[] \t").split() if "=" in option)
                entry = {"URIs": match.group(2), "Suites": match.group(3),
                         "Components": match.group(4)}
                if "signed-by" in options:
                    entry["Signed-By"] = options["signed-by"]
                entries.append(entry)
    return entries


def apt(cache, *arguments, cwd=None):
    """Runs apt-get with the cache's own configuration; what it says, or why it failed."""
    # As root, apt would fetch as its own account, which may not reach the cache.
    options = [f"Dir::Etc::SourceList={cache}/deb-src.sources", "Dir::Etc::SourceParts=-",
               f"Dir::State::Lists={cache}/lists", f"Dir::Cache={cache}/apt",
               "Debug::NoLocking=true", "APT::Get::List-Cleanup=false",
               "APT::Sandbox::User=root"]
    command = ["apt-get", "--quiet", *(item for option in options for item in ("-o", option)),
               *arguments]
    said = subprocess.run(command, capture_output=True, text=True, cwd=cwd, timeout=900,
                          check=False, env=dict(os.environ, LC_ALL="C"))
    return said


def fetch(packages, cache=None, entries=None):
    """Fetches each (source package, version) into the cache; for each, the paths of its
    .dsc and the files it names, or an Unavailable where apt cannot fetch it. Raises
    debian.Unknown where apt cannot read the archive's lists of sources. The entries are
    those of this machine's apt, as deb-src entries, unless others are given."""
    cache = cache or cache_folder()
    files = os.path.join(cache, "files")
    os.makedirs(os.path.join(cache, "lists", "partial"), exist_ok=True)
    os.makedirs(os.path.join(cache, "apt", "archives", "partial"), exist_ok=True)
    os.makedirs(files, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        entries = entries or [dict(entry, Types="deb-src") for entry in deb_entries()]
        if not entries:
            raise debian.Unknown("apt has no deb entry to fetch sources from")
        with open(os.path.join(cache, "deb-src.sources"), "w", encoding="utf-8") as written:
            written.write("\n".join("".join(f"{name}: {value}\n" for name, value in entry.items())
                                    for entry in entries))
        updated = apt(cache, "update")
        said = updated.stdout + updated.stderr
        # apt warns, and goes on, where it cannot fetch one of the lists.
        if updated.returncode != 0 or re.search(r"^(E|W): ", said, re.MULTILINE):
            raise debian.Unknown("apt-get update could not fetch the archive's source lists:\n"
                                 + said.strip())
        found = {}
        for name, version in packages:
            fetched = apt(cache, "source", "--download-only", f"{name}={version}", cwd=files)
            if fetched.returncode != 0:
                said = [line for line in (fetched.stdout + fetched.stderr).splitlines()
                        if line.startswith("E: ")]
                found[(name, version)] = Unavailable("; ".join(said) or "apt-get source failed")
                continue
            found[(name, version)] = named_by(os.path.join(
                files, f"{name}_{version.partition(':')[2] or version}.dsc"))
        return found


def named_by(dsc):
    """A .dsc and the files it names, by their paths beside it."""
    with open(dsc, encoding="utf-8") as text:
        content = text.read()
    listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", content, re.MULTILINE)
    names = [line.split()[-1] for line in listed.group(1).splitlines()]
    return [dsc] + [os.path.join(os.path.dirname(dsc), name) for name in names]

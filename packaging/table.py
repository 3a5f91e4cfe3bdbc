#!/usr/bin/env python3
"""Reads packaging/platforms, the table of the platforms heap-explorer is built for, by the
names its header line gives the columns. The release, CI and the release suite all read it
here, so that the table is read one way only.

Usage: packaging/table.py [--table FILE] builds | packages

builds prints a line for each build, in the table's order: its folder's name after build-,
its toolchain (- for this machine), ON for the static program or OFF for the dynamic one,
and the Debian package of its compiler. packages prints each Debian package the platforms
need, once, a line each.
A malformed table is one line on standard error, naming the line, and status 1.
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "platforms")
TOOLCHAINS = os.path.join(os.path.dirname(HERE), "cmake", "toolchains")
COLUMNS = ("name", "toolchain", "programs", "packages")
PROGRAMS = ("static", "dynamic")


class Malformed(Exception):
    """What is wrong with the table, and where."""


def read(path=TABLE):
    """The table's rows, in order, each a dict by column name, with programs and packages
    as lists; raises Malformed, naming the line, where a row cannot be read."""
    rows, header = [], None
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            fields = line.split()
            if not fields or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            if header is None:
                if tuple(fields) != COLUMNS:
                    raise Malformed(f"{where}: the header is not {' '.join(COLUMNS)}")
                header = fields
                continue
            if len(fields) != len(header):
                raise Malformed(f"{where}: {len(fields)} fields where the header names "
                                f"{len(header)}")
            row = dict(zip(header, fields))
            row["programs"] = row["programs"].split(",")
            row["packages"] = row["packages"].split(",")
            if not set(row["programs"]) <= set(PROGRAMS) or "static" not in row["programs"]:
                raise Malformed(f"{where}: programs are static, or static,dynamic")
            if any(row["name"] == other["name"] for other in rows):
                raise Malformed(f"{where}: a second platform named {row['name']}")
            rows.append(row)
    if header is None:
        raise Malformed(f"{path}: no header line")
    return rows


def builds(rows):
    """Each build of the platforms, as (folder name, toolchain or None, static), in the
    table's order: the static program's, then the dynamic one's where there is one."""
    return [(row["name"] if program == "static" else f"{row['name']}-dynamic",
             None if row["toolchain"] == "-" else row["toolchain"], program == "static",
             row["packages"][0])
            for row in rows for program in row["programs"]]


def packages(rows):
    """Every Debian package that the platforms need, once each, in the table's order."""
    return list(dict.fromkeys(package for row in rows for package in row["packages"]))


def toolchain(name):
    """What the file of the named toolchain says of its build, as packaging/toolchain.cmake
    writes it: {"compiler": ..., "emulator": [...], "architecture": ...}; of a build for
    this machine for None."""
    with tempfile.TemporaryDirectory() as folder:
        written = os.path.join(folder, "toolchain.json")
        command = ["cmake", f"-DOUTPUT={written}", "-P", os.path.join(HERE, "toolchain.cmake")]
        if name:
            command.insert(1, f"-DTOOLCHAIN={os.path.join(TOOLCHAINS, name)}.cmake")
        said = subprocess.run(command, capture_output=True, text=True, timeout=60,
                              check=False)
        if said.returncode != 0:
            # CMake's own reason, on one line.
            raise Malformed(f"cmake/toolchains/{name}.cmake: "
                            + " ".join(line.strip() for line in said.stderr.splitlines()
                                       if line.strip()))
        with open(written, encoding="utf-8") as text:
            return json.load(text)


def main(arguments):
    path = TABLE
    if arguments[:1] == ["--table"] and len(arguments) > 1:
        path, arguments = arguments[1], arguments[2:]
    if arguments not in (["builds"], ["packages"]):
        print("\n\n".join(__doc__.split("\n\n")[1:3]), file=sys.stderr)
        sys.exit(2)
    try:
        rows = read(path)
    except (Malformed, OSError) as error:
        sys.exit(f"packaging/table.py: {error}")
    if arguments == ["builds"]:
        for folder, chain, static, compiler_package in builds(rows):
            print(folder, chain or "-", "ON" if static else "OFF", compiler_package)
    else:
        print("\n".join(packages(rows)))


if __name__ == "__main__":
    main(sys.argv[1:])

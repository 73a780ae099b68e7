#!/usr/bin/env python3
"""Rebuilds the Vantor FTB manifest engine JAR, byte for byte.

    python3 build.py [--gson lib/gson-2.10.jar] [--javac javac] [--out build/vantor-ftb-engine.jar]

The engine source is compiled for Java 17 (UTF-8 source, no debug information) against the Gson
JAR, and the class files are stored uncompressed, sorted by name, with the fixed time
1980-01-01 00:00 and the mode rw-r--r--. The same source and the same compiler therefore give
the same bytes on every run and every machine.
"""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "src" / "VantorFtbEngine.java"
DEFAULT_GSON = HERE / "lib" / "gson-2.10.jar"
DEFAULT_OUT = HERE / "build" / "vantor-ftb-engine.jar"

# MS-DOS date and time of 1980-01-01 00:00:00, the earliest a ZIP entry can carry.
DOS_DATE = (0 << 9) | (1 << 5) | 1
DOS_TIME = 0
UNIX_REGULAR_FILE_644 = 0o100644
VERSION_MADE_BY_UNIX = (3 << 8) | 20
VERSION_NEEDED = 20
UTF8_NAMES = 1 << 11


def stored_zip(entries):
    """A ZIP archive of (name, bytes) pairs, written in the given order, every entry stored."""
    local = bytearray()
    central = bytearray()
    for name, data in entries:
        raw_name = name.encode("utf-8")
        flags = UTF8_NAMES if any(b >= 0x80 for b in raw_name) else 0
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if len(data) >= 0xFFFFFFFF or len(local) >= 0xFFFFFFFF:
            raise ValueError("entry too large for a ZIP32 archive: " + name)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, VERSION_NEEDED, flags, 0, DOS_TIME,
                             DOS_DATE, crc, len(data), len(data), len(raw_name), 0)
        local += raw_name
        local += data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, VERSION_MADE_BY_UNIX,
                               VERSION_NEEDED, flags, 0, DOS_TIME, DOS_DATE, crc, len(data),
                               len(data), len(raw_name), 0, 0, 0, 0,
                               UNIX_REGULAR_FILE_644 << 16, offset)
        central += raw_name
    if len(entries) > 0xFFFF:
        raise ValueError("too many entries for a ZIP32 archive")
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    return bytes(local + central + end)


def compile_engine(javac, gson, source=SOURCE):
    """The engine's class files as a sorted list of (name, bytes)."""
    with tempfile.TemporaryDirectory(prefix="vantor-ftb-build-") as work:
        classes = pathlib.Path(work) / "classes"
        classes.mkdir()
        subprocess.run([javac, "--release", "17", "-encoding", "UTF-8", "-g:none",
                        "-implicit:none", "-cp", str(gson), "-d", str(classes), str(source)],
                       check=True)
        found = []
        for path in classes.rglob("*.class"):
            found.append((path.relative_to(classes).as_posix(), path.read_bytes()))
    return sorted(found, key=lambda entry: entry[0].encode("utf-8"))


def build_engine_jar(javac, gson, source=SOURCE):
    return stored_zip(compile_engine(javac, gson, source))


def write_file(path, data):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gson", default=str(DEFAULT_GSON), help="the Gson JAR to compile against")
    parser.add_argument("--javac", default=shutil.which("javac") or "javac",
                        help="the Java 17+ compiler")
    parser.add_argument("--source", default=str(SOURCE), help="the engine source")
    parser.add_argument("--out", default=str(DEFAULT_OUT), help="where to write the engine JAR")
    args = parser.parse_args()
    write_file(args.out, build_engine_jar(args.javac, args.gson, args.source))
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

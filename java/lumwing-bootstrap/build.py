#!/usr/bin/env python3
"""Builds bootstrap.jar, the launcher's game entry point, byte for byte.

    python3 build.py --javac JAVAC --out OUT.jar

The class is compiled for Java 8 (class file version 52, no debug information) and the jar
holds, in this order, the directory entries org/, org/lumwingteam/, org/lumwingteam/launcher/
and the deflated class file; it has no manifest. Every entry carries the fixed time
1980-01-01 00:00, so the same source and compiler give the same bytes on every run.
"""

import argparse
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
CLASS_NAME = "org/lumwingteam/launcher/LumwingBootstrap"
SOURCE = HERE / "src" / (CLASS_NAME + ".java")
DIRECTORIES = ["org/", "org/lumwingteam/", "org/lumwingteam/launcher/"]

DOS_DATE = (0 << 9) | (1 << 5) | 1
DOS_TIME = 0
VERSION_MADE_BY_UNIX = (3 << 8) | 20
VERSION_NEEDED = 20
STORED = 0
DEFLATED = 8
UNIX_DIRECTORY_755 = 0o040755
UNIX_REGULAR_FILE_644 = 0o100644
MSDOS_DIRECTORY = 0x10


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return compressor.compress(data) + compressor.flush()


def jar(entries):
    """A ZIP archive of (name, bytes, is_directory) in the given order."""
    local = bytearray()
    central = bytearray()
    for name, data, is_directory in entries:
        raw_name = name.encode("ascii")
        method = STORED if is_directory else DEFLATED
        packed = data if is_directory else deflate(data)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, VERSION_NEEDED, 0, method, DOS_TIME,
                             DOS_DATE, crc, len(packed), len(data), len(raw_name), 0)
        local += raw_name + packed
        attributes = ((UNIX_DIRECTORY_755 << 16) | MSDOS_DIRECTORY if is_directory
                      else UNIX_REGULAR_FILE_644 << 16)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, VERSION_MADE_BY_UNIX,
                               VERSION_NEEDED, 0, method, DOS_TIME, DOS_DATE, crc, len(packed),
                               len(data), len(raw_name), 0, 0, 0, 0, attributes, offset)
        central += raw_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    return bytes(local + central + end)


def compile_class(javac, source):
    with tempfile.TemporaryDirectory(prefix="vantor-bootstrap-build-") as work:
        classes = pathlib.Path(work)
        subprocess.run([javac, "--release", "8", "-encoding", "UTF-8", "-g:none",
                        "-implicit:none", "-nowarn", "-Xlint:-options", "-d", str(classes),
                        str(source)], check=True)
        return (classes / (CLASS_NAME + ".class")).read_bytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--javac", required=True)
    parser.add_argument("--source", default=str(SOURCE))
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    class_bytes = compile_class(args.javac, args.source)
    entries = [(d, b"", True) for d in DIRECTORIES]
    entries.append((CLASS_NAME + ".class", class_bytes, False))
    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_name(out.name + ".tmp")
    tmp.write_bytes(jar(entries))
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

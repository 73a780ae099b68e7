#!/usr/bin/env python3
"""Builds the three byte blocks of the FTB manifest engine that the launcher carries.

    python3 make_blocks.py --javac JAVAC --gson GSON_JAR --gson-version 2.10 --out-dir DIR

writes DIR/vantor-ftb-engine.jar (the compiled engine), DIR/gson.jar (the Gson JAR, unchanged)
and DIR/vantor-ftb-engine-source.zip (the engine's complete source archive). Every output is a
function of its inputs alone, so two runs give the same bytes.
"""

import argparse
import hashlib
import pathlib
import sys

sys.dont_write_bytecode = True
import build  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
# Files of this directory that go into the source archive unchanged.
SOURCE_FILES = [
    "LICENSE-GSON.txt",
    "LICENSE-LGPL-2.1.md",
    "NOTICE.md",
    "README.md",
    "build.py",
    "src/VantorFtbEngine.java",
]
ENGINE_JAR_NAME = "vantor-ftb-engine.jar"
SUMS_NAME = "SHA256SUMS"


def archive_order(name):
    # The files of a directory come before its subdirectories, each group sorted by name.
    parts = name.split("/")
    return [(0 if i == len(parts) - 1 else 1, part.encode("utf-8")) for i, part in enumerate(parts)]


def source_archive(engine_jar, gson_jar, gson_version):
    entries = {name: (HERE / name).read_bytes() for name in SOURCE_FILES}
    entries[ENGINE_JAR_NAME] = engine_jar
    entries["lib/gson-%s.jar" % gson_version] = gson_jar
    sums = "".join("%s  %s\n" % (hashlib.sha256(entries[name]).hexdigest(), name)
                   for name in sorted(entries, key=lambda n: n.encode("utf-8")))
    entries[SUMS_NAME] = sums.encode("ascii")
    return build.stored_zip([(name, entries[name]) for name in sorted(entries, key=archive_order)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--javac", required=True)
    parser.add_argument("--gson", required=True)
    parser.add_argument("--gson-version", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    out = pathlib.Path(args.out_dir)
    engine = build.build_engine_jar(args.javac, args.gson)
    gson = pathlib.Path(args.gson).read_bytes()
    build.write_file(out / "vantor-ftb-engine.jar", engine)
    build.write_file(out / "gson.jar", gson)
    build.write_file(out / "vantor-ftb-engine-source.zip",
                     source_archive(engine, gson, args.gson_version))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a C++ source file that carries files as byte arrays.

    python3 embed_bytes.py OUT.cpp HEADER NAMESPACE FUNCTION=FILE...

Each FUNCTION becomes `std::span<const std::byte> FUNCTION()` in NAMESPACE, returning the
bytes of FILE. The output is rewritten only when its text changes.
"""

import pathlib
import sys

BYTES_PER_LINE = 24


def array_text(data):
    lines = []
    for start in range(0, len(data), BYTES_PER_LINE):
        chunk = data[start:start + BYTES_PER_LINE]
        lines.append("    " + ",".join(str(b) for b in chunk) + ",")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    out, header, namespace = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    parts = [
        "// Generated at build time by cmake/embed_bytes.py; do not edit.",
        '#include "%s"' % header,
        "",
        "namespace %s {" % namespace,
        "",
        "namespace {",
    ]
    functions = []
    for index, entry in enumerate(sys.argv[4:]):
        function, path = entry.split("=", 1)
        data = pathlib.Path(path).read_bytes()
        # An empty file still needs one element; the span below keeps the true size.
        parts.append("alignas(16) constexpr unsigned char kBlock%d[%d] = {" % (index, max(len(data), 1)))
        parts.append(array_text(data) if data else "    0,")
        parts.append("};")
        functions.append((function, index, len(data)))
    parts.append("}  // namespace")
    parts.append("")
    for function, index, size in functions:
        parts.append("std::span<const std::byte> %s() {" % function)
        parts.append("  return std::as_bytes(std::span<const unsigned char>(kBlock%d, %d));" % (index, size))
        parts.append("}")
        parts.append("")
    parts.append("}  // namespace %s" % namespace)
    text = "\n".join(parts) + "\n"
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

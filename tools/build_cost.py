#!/usr/bin/env python3
"""Build-cost report: compile CPU seconds of a Ninja build, seconds per 1,000 source lines, the slowest units and
the units that pull in the heavy third-party headers.

Usage: tools/build_cost.py BUILD_DIR [--top N] [--no-headers]

Reads BUILD_DIR/.ninja_log (the last run of each object file counts) and, for the header check, `ninja -t deps`.
"""
import argparse
import os
import re
import subprocess
import sys

# Header families that must stay out of project headers: each costs seconds in every unit that sees it.
HEAVY_HEADERS = {
    "asio/beast": re.compile(r"/boost/(asio|beast)[/.]"),
    "curl": re.compile(r"/curl/curl\.h$"),
    "openssl": re.compile(r"/openssl/"),
    "gtk/webkit": re.compile(r"/(gtk-[0-9.]+|webkitgtk-[0-9.]+|glib-2\.0)/"),
    "libsecret": re.compile(r"/libsecret-1/"),
    "protobuf": re.compile(r"/google/protobuf/"),
}
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


def read_ninja_log(path):
    """Last recorded duration in seconds of every object file, keyed by output path."""
    units = {}
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            start_ms, end_ms, output = int(parts[0]), int(parts[1]), parts[3]
            if output.endswith(".o") or output.endswith(".gch") or output.endswith(".pch"):
                units[output] = (end_ms - start_ms) / 1000.0
    return units


def count_lines(source_dir):
    total = 0
    for top in ("src", "tests"):
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    with open(os.path.join(root, name), "rb") as f:
                        total += f.read().count(b"\n")
    return total


def source_dir_of(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    with open(cache, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return os.path.dirname(os.path.dirname(os.path.abspath(build_dir)))


def unit_name(output):
    """'src/x/CMakeFiles/dk_x.dir/a/b.cpp.o' -> 'src/x/a/b.cpp' (the source the object comes from)."""
    match = re.match(r"(.*?)CMakeFiles/[^/]+\.dir/(.*)\.o$", output)
    if not match:
        return output
    return match.group(1) + match.group(2)


def heavy_header_users(build_dir):
    """Units seen by `ninja -t deps`, and for each heavy family the units that include it."""
    try:
        deps = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None, {}
    users = {family: set() for family in HEAVY_HEADERS}
    units = set()
    current = None
    for line in deps.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            if current.endswith(".o"):
                units.add(current)
            else:
                current = None
        elif current and line.strip():
            header = line.strip()
            for family, pattern in HEAVY_HEADERS.items():
                if pattern.search(header):
                    users[family].add(current)
    return units, users


def project_headers_including_heavy(source_dir):
    """Project headers that include a heavy family directly: each one spreads it to every unit including it."""
    include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
    pattern = re.compile(r"^(boost/(asio|beast)|curl/|openssl/|gtk/|webkit2/|glib|gio/|libsecret/|google/protobuf/)")
    found = []
    for root, _, files in os.walk(os.path.join(source_dir, "src")):
        for name in files:
            if not name.endswith((".hpp", ".h")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = include.match(line)
                    if m and pattern.match(m.group(1)):
                        found.append((os.path.relpath(path, source_dir), m.group(1)))
    return found


def included_by_headers(source_dir, header):
    """Whether any header of the project includes `header` (given relative to the source folder, under src/)."""
    name = os.path.relpath(os.path.join(source_dir, header), os.path.join(source_dir, "src"))
    needle = f'#include "{name}"'
    for top in ("src", "tests"):
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            for file in files:
                if file.endswith((".hpp", ".h")):
                    with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
                        if needle in f.read():
                            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--top", type=int, default=10, help="how many of the slowest units to list")
    parser.add_argument("--no-headers", action="store_true", help="skip the heavy-header check")
    args = parser.parse_args()

    log = os.path.join(args.build_dir, ".ninja_log")
    if not os.path.exists(log):
        print(f"build cost: no {log}; build first", file=sys.stderr)
        return 1
    units = read_ninja_log(log)
    source_dir = source_dir_of(args.build_dir)
    lines = count_lines(source_dir)
    total = sum(units.values())
    per_kline = total / (lines / 1000.0) if lines else 0.0

    print(f"build cost of {args.build_dir}")
    print(f"  compile CPU: {total:.0f} s in {len(units)} units (wall time per unit from .ninja_log; ccache hits near zero)")
    print(f"  source lines (src/ + tests/): {lines}")
    print(f"  compile CPU per 1,000 lines: {per_kline:.1f} s")
    print(f"  slowest {args.top} units:")
    for output, seconds in sorted(units.items(), key=lambda kv: -kv[1])[: args.top]:
        print(f"    {seconds:7.1f} s  {unit_name(output)}")

    if not args.no_headers:
        seen, users = heavy_header_users(args.build_dir)
        if seen:
            print(f"  units including heavy headers (of {len(seen)} with recorded dependencies):")
            for family, outputs in users.items():
                cost = sum(units.get(o, 0.0) for o in outputs)
                print(f"    {family:11} {len(outputs):4} units, {cost:6.0f} s of compile CPU")
        leaks = project_headers_including_heavy(source_dir)
        headers = sorted({header for header, _ in leaks})
        print(f"  project headers under src/ that include them: {len(headers) or 'none'}")
        for header in headers:
            included = ", ".join(sorted(inc for h, inc in leaks if h == header))
            spread = "included by other headers" if included_by_headers(source_dir, header) else "private to .cpp files"
            print(f"    {header} ({spread}): {included}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Runs clang-tidy 14 with the checks in .clang-tidy on our C++ sources, several files at once, using the default
# build's compile_commands.json (or another build's). Generated code (under build/) and third-party headers are
# left out.
#   tools/tidy.sh                 every source file in the compilation database
#   tools/tidy.sh --base REV      the files changed since REV (committed or not), plus the sources that include a
#                                 changed header
#   --build DIR                   the build whose compile_commands.json to use (default: build/default)
#   -j N                          files at once (default: the number of cores)
# Exits non-zero when any file has a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
base=""
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --all) base=""; shift ;;
    --base) base="$2"; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    *) echo "usage: tools/tidy.sh [--all | --base REV] [--build DIR] [-j N]" >&2; exit 2 ;;
  esac
done
tidy=$(command -v clang-tidy-14 || true)
[ -n "$tidy" ] || { echo "clang-tidy-14 is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: run cmake --preset default" >&2; exit 2; }

# Our sources in the compilation database, relative to the root.
mapfile -t known < <(python3 - "$root" "$build/compile_commands.json" <<'PY'
import json, os, sys
root, db = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tests", "tools", "bench") and rel not in seen:
        seen.add(rel)
        print(rel)
PY
)

files=()
if [ -z "$base" ]; then
  files=("${known[@]}")
else
  cd "$root"
  mapfile -t changed < <({ git diff --name-only --diff-filter=ACMR "$base" -- ; git ls-files --others --exclude-standard; } |
    grep -E '^(src|tests|tools|bench)/.*\.(cpp|hpp)$' | sort -u)
  declare -A wanted=()
  for f in "${changed[@]}"; do
    case "$f" in
      *.cpp) wanted["$f"]=1 ;;
      *.hpp)
        # A header is checked through the sources that include it by its path under src/ (or its own folder).
        short="${f#src/}"
        for s in "${known[@]}"; do
          if grep -qE "#include \"(${short}|$(basename "$f"))\"" "$s" 2>/dev/null; then wanted["$s"]=1; fi
        done ;;
    esac
  done
  for s in "${known[@]}"; do
    if [ -n "${wanted[$s]:-}" ]; then files+=("$s"); fi
  done
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no files to check"
  exit 0
fi
# Headers generated at build time (protobuf) must exist before their includers can be read.
mapfile -t generated < <(ninja -C "$build" -t targets all 2>/dev/null | sed -n 's/^\(.*\.pb\.h\): .*/\1/p')
if [ ${#generated[@]} -gt 0 ]; then ninja -C "$build" "${generated[@]}" >/dev/null; fi

# Each file is read without the build's precompiled header (the compile database is copied without it), so a file
# that leans on the header for an include it does not write fails here, as it would in a build without one.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
python3 - "$build/compile_commands.json" "$database/compile_commands.json" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    words = shlex.split(entry.pop("command")) if "command" in entry else entry.pop("arguments")
    kept, i = [], 0
    while i < len(words):
        if words[i] == "-Xclang" and i + 3 < len(words) and words[i + 1] in ("-include-pch", "-include") \
                and words[i + 2] == "-Xclang" and "cmake_pch" in words[i + 3]:
            i += 4
            continue
        if words[i] != "-Winvalid-pch":
            kept.append(words[i])
        i += 1
    entry["arguments"] = kept
json.dump(entries, open(sys.argv[2], "w"))
PY

echo "tidy: ${#files[@]} files, $jobs at once"
cd "$root"
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$database" --quiet --header-filter="^$root/(src|tests|tools|bench)/" 2>/dev/null

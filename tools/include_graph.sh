#!/bin/sh
# Prints the folder -> folder include edges of src/ with their counts, then every edge that does not point down:
# up the layer order, or sideways between two subsystems. Exits 1 when there is one. Run from the repository root.
set -eu
layers="core runtime records net framework platform"
subsystems="rithmic shell settings store signin"
rank() {
  i=0
  for f in $layers; do [ "$f" = "$1" ] && { echo "$i"; return; }; i=$((i + 1)); done
  for f in $subsystems; do [ "$f" = "$1" ] && { echo 10; return; }; done
  [ "$1" = app ] && { echo 20; return; }
  echo 99
}
edges=$(grep -rHoE '^#include "[a-z_]+/' --include='*.cpp' --include='*.hpp' src |
  sed -E 's|^src/([a-z_]+)/[^:]*:#include "([a-z_]+)/|\1 \2|' | awk '$1 != $2' | sort | uniq -c)
echo "$edges"
echo "$edges" | while read -r count from to; do
  if [ "$(rank "$from")" -le "$(rank "$to")" ]; then echo "not down: $from -> $to ($count)"; fi
done | { if grep .; then exit 1; fi; }

#!/bin/sh
# Prints the folder -> folder include edges of src/ with their counts, then every edge that does not point down:
# up the layer order, or sideways between two subsystems. Exits 1 when there is one. Run from the repository root.
set -eu
# The subsystems stand in tiers: one may use the tiers below its own (the news monitor asks the language-model
# services; the brokers' sessions take sign-in tokens, protocol messages and settings), never its own tier.
layers="core runtime records net framework platform"
tier1="rithmic shell settings store signin brokers"
tier2="ai tastytrade rithmic_link llm_runtime marketdata kraken kraken_book alpaca alpaca_stream coinbase"
tier3="events history"
rank() {
  i=0
  for f in $layers; do [ "$f" = "$1" ] && { echo "$i"; return; }; i=$((i + 1)); done
  for f in $tier1; do [ "$f" = "$1" ] && { echo 10; return; }; done
  for f in $tier2; do [ "$f" = "$1" ] && { echo 11; return; }; done
  for f in $tier3; do [ "$f" = "$1" ] && { echo 12; return; }; done
  [ "$1" = app ] && { echo 20; return; }
  echo 99
}
edges=$(grep -rHoE '^#include "[a-z_]+/' --include='*.cpp' --include='*.hpp' src |
  sed -E 's|^src/([a-z_]+)/[^:]*:#include "([a-z_]+)/|\1 \2|' | awk '$1 != $2' | sort | uniq -c)
echo "$edges"
echo "$edges" | while read -r count from to; do
  if [ "$(rank "$from")" -le "$(rank "$to")" ]; then echo "not down: $from -> $to ($count)"; fi
done | { if grep .; then exit 1; fi; }

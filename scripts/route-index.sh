#!/usr/bin/env bash
# Prints the route-to-file index of docs/ARCHITECTURE.md from the route table: each
# route's number, pattern, the feature class and handler its row names, and the file that
# defines that handler. Usage: scripts/route-index.sh > /tmp/index.md (then paste it).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "| # | route | handler | file |"
echo "|---|---|---|---|"
grep -E '^\s+\{[0-9]+, "' src/server/routes.cpp | while IFS= read -r row; do
  number=$(sed -E 's/^\s+\{([0-9]+),.*/\1/' <<<"$row")
  pattern=$(sed -E 's/^\s+\{[0-9]+, "([^"]+)".*/\1/' <<<"$row")
  member=$(grep -oE '(item)?[oO]p<&[A-Za-z:]+>' <<<"$row" | sed -E 's/.*<&([A-Za-z:]+)>/\1/' || true)
  if [[ -z "$member" ]]; then
    kind=$(grep -oE 'Kind::[a-z]+' <<<"$row")
    if [[ "$kind" == "Kind::op" ]]; then
      echo "| $number | \`$pattern\` | not built yet | |"
    else
      echo "| $number | \`$pattern\` | page files | src/server/front/pagefiles.cpp |"
    fi
    continue
  fi
  file=$(grep -rlE "^(void|http::Handler) ${member}\(" src/server | head -1 || true)
  echo "| $number | \`$pattern\` | \`$member\` | $file |"
done

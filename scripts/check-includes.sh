#!/usr/bin/env bash
# A header ending in _internal.h is private to its folder: lists every include of one from
# another folder and fails when there is any. Usage: scripts/check-includes.sh [root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
bad=0
while IFS=: read -r file _ line; do
  header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
  own=$(dirname "${file#src/}")
  owner=$(dirname "$header")
  # Tests of a folder may use its private headers.
  [[ "$file" == tests/* ]] && own=$(dirname "${file#tests/}")
  if [[ "$own" != "$owner" ]]; then
    echo "$file includes $header, private to src/$owner"
    bad=1
  fi
done < <(grep -rnE '#include "[^"]+_internal\.h"' src tests || true)
exit $bad

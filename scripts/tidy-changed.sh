#!/usr/bin/env bash
# Checks the naming rules of docs/STYLE.md (.clang-tidy) on the C++ sources a change
# touched: the files under src/ that differ from the base of the change (the merge base
# with origin/main when there is one, else the previous commit) or are not committed yet.
# A header counts through the source of the same name beside it. The headers of the older
# components (media, meta, devices, imdb, profiles) keep their names until they are
# reworked; their sources are checked.
# Usage: scripts/tidy-changed.sh <build folder with compile_commands.json>
# TIDY_BASE=<commit> names the base of the change instead.
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-19 || true)
if [[ -z "$tidy" ]]; then
  echo "tidy: clang-tidy-19 is missing (scripts/install-deps.sh build test installs it)" >&2
  exit 1
fi

base="${TIDY_BASE:-}"
if [[ -z "$base" ]] && git rev-parse -q --verify origin/main >/dev/null; then
  base=$(git merge-base HEAD origin/main || true)
  [[ "$base" == "$(git rev-parse HEAD)" ]] && base=""
fi
[[ -z "$base" ]] && base=$(git rev-parse -q --verify HEAD~1 || true)

changed=$({
  [[ -n "$base" ]] && git diff --name-only --diff-filter=AMR "$base" -- src
  git diff --name-only --diff-filter=AMR HEAD -- src
  git ls-files --others --exclude-standard -- src
} | grep -E '\.(cpp|h)$' | sort -u || true)
if [[ -z "$changed" ]]; then
  echo "tidy: no C++ source changed"
  exit 0
fi

sources=()
headers=()
for f in $changed; do
  [[ -f "$f" ]] || continue
  case "$f" in
    *.cpp) sources+=("$f") ;;
    *.h)
      [[ "$f" =~ ^src/(media|meta|devices|imdb|profiles)/ ]] || headers+=("$(pwd)/$f")
      [[ -f "${f%.h}.cpp" ]] && sources+=("${f%.h}.cpp")
      ;;
  esac
done
# Only sources the build compiles (the platform layers of other systems are not built).
checked=()
for f in $(printf '%s\n' "${sources[@]}" | sort -u); do
  grep -q "\"file\": \"$(pwd)/$f\"" "$build/compile_commands.json" && checked+=("$f")
done
if [[ ${#checked[@]} -eq 0 ]]; then
  echo "tidy: no compiled source changed"
  exit 0
fi
filter='^$'
if [[ ${#headers[@]} -gt 0 ]]; then
  filter="^($(printf '%s\n' "${headers[@]}" | sed 's/[.]/\\./g' | paste -sd'|'))$"
fi
echo "tidy: ${#checked[@]} changed sources"
status=0
found=""
for f in "${checked[@]}"; do
  # As the clang builds do: libstdc++ 12's own deprecated call inside std::stable_sort.
  out=$("$tidy" -p "$build" --quiet --extra-arg=-Wno-deprecated-declarations --header-filter="$filter" "$f" 2>&1) || {
    status=1
    found+=$(echo "$out" | grep -E 'error:|warning:')$'\n'
  }
done
[[ $status -ne 0 ]] && printf '%s' "$found" | sort -u >&2
exit $status

#!/usr/bin/env bash
# Watch parties' long polls beside plain requests, in one run of bench/party_bench.
# Prints a markdown section.   bench/parties/run.sh BUILD_DIR   knobs: ROUNDS (5), GETS (2000)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
[[ -x $build/bench/party_bench ]] || { echo "parties/run.sh: $build/bench/party_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-parties.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/party_bench" "$work" "${ROUNDS:-5}" "${GETS:-2000}"

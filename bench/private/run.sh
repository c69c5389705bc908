#!/usr/bin/env bash
# The linked phones' checks beside an unsigned request, in one run of bench/private_bench.
# Prints a markdown section.   bench/private/run.sh BUILD_DIR   knobs: ROUNDS (7), REQUESTS (4000)
# ROUNDS x REQUESTS stays under 50,000: the signed rounds' nonces share one table.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
[[ -x $build/bench/private_bench ]] || { echo "private/run.sh: $build/bench/private_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-private.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/private_bench" "$work" "${ROUNDS:-7}" "${REQUESTS:-4000}"

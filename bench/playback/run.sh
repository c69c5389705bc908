#!/usr/bin/env bash
# The play plan of a remux with a start, its first and repeated calls, beside its FFprobe
# run through the tool runner and bare, in one run of bench/playback/plan_bench. Prints a
# markdown section.
#   bench/playback/run.sh BUILD_DIR      knobs: CLIP_SECONDS (600), ROUNDS (41), FIRSTS (9)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
[[ -x $build/bench/plan_bench ]] || { echo "playback/run.sh: $build/bench/plan_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-plan.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/plan_bench" "$work" "${CLIP_SECONDS:-600}" "${ROUNDS:-41}" "${FIRSTS:-9}"

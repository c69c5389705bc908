#!/usr/bin/env bash
# HLS through the segment route beside bare FFmpeg runs of the same command lines, in one
# run of bench/playback/hls_bench: the first segment cold and after a seek, and how many
# parallel sessions hold real time. Prints a markdown section.
#   bench/playback/hls.sh BUILD_DIR   knobs: CLIP_SECONDS (150), ROUNDS (7), SEEK (60), SEGMENTS (15)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
[[ -x $build/bench/hls_bench ]] || { echo "playback/hls.sh: $build/bench/hls_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-hls.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/hls_bench" "$work" "${CLIP_SECONDS:-150}" "${ROUNDS:-7}" "${SEEK:-60}" "${SEGMENTS:-15}"

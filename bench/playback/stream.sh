#!/usr/bin/env bash
# A progressive transcode through the stream route beside a bare FFmpeg run of the same
# command line, interleaved in one run of bench/playback/stream_bench: the time to the
# first byte and to the first 10 s of video. Prints a markdown section.
#   bench/playback/stream.sh BUILD_DIR      knobs: CLIP_SECONDS (60), ROUNDS (7), HEIGHT (720)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
[[ -x $build/bench/stream_bench ]] || { echo "playback/stream.sh: $build/bench/stream_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-stream.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/stream_bench" "$work" "${CLIP_SECONDS:-60}" "${ROUNDS:-7}" "${HEIGHT:-720}"

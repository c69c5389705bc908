#!/usr/bin/env bash
# One online subtitle search and download through the route beside the stand-in
# services' own answer time (bench/online_subs/online_subs_bench.cpp), with the load
# average before and after. Prints a markdown report; writes nothing else.
#
#   bench/online_subs/run.sh [BUILD_DIR]    (build/release by default, -DVIMBREL_BENCH=ON)
#
# Knob: ROUNDS (200). Everything goes to 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
bin=$build/bench/online_subs_bench
[[ -x $bin ]] || { echo "run.sh: $bin is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
# The server's log lines (one per download) are not part of the report.
"$bin" "${ROUNDS:-200}" 2> >(grep -v ' subtitles Film: he from Wizdom ' >&2)
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Start-up time, from exec to the "Vimbrel is running at" line: with an empty data folder
# (made anew for each run) and with one that holds an earlier run's files. Prints a
# markdown section. Usage: bench/startup/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-21}
prog=$build/src/vimbrel
tool=$build/bench/time_to_running
tmp=$(mktemp -d /tmp/vimbrel-startup.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent VIMBREL_BROWSER=/bin/true
mkdir -p "$HOME"

empty=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$tmp/empty"
  empty+=("$("$tool" "$prog" "$tmp/empty" 1 | awk '{print $4}')")
done
median_empty=$(printf '%s\n' "${empty[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
min_empty=$(printf '%s\n' "${empty[@]}" | sort -n | head -1)
max_empty=$(printf '%s\n' "${empty[@]}" | sort -n | tail -1)
"$tool" "$prog" "$tmp/used" 1 >/dev/null  # leaves config, log and cache folders behind
used=$("$tool" "$prog" "$tmp/used" "$runs")

echo "## Start-up"
echo
echo "From exec to the \"Vimbrel is running at\" line (\`bench/startup/run.sh\`, $runs runs each)."
echo
echo "| data folder | median | min | max | target |"
echo "|---|---:|---:|---:|---|"
echo "| empty (made anew each run) | ${median_empty} ms | ${min_empty} ms | ${max_empty} ms | under 150 ms: $(awk -v m="$median_empty" 'BEGIN {print (m < 150) ? "pass" : "FAIL"}') |"
echo "| used (an earlier run's files) | $(echo "$used" | awk '{print $4}') ms | $(echo "$used" | awk '{print $7}') ms | $(echo "$used" | awk '{print $10}') ms | |"
echo
echo "A library cache of 10,000 items joins this table when the library exists."

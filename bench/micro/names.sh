#!/usr/bin/env bash
# The file-name parser's rate, from micro_bench (Google Benchmark) on one processor:
# parseName over 40 realistic paths and FolderTitle over six folder names, medians of
# five repetitions. Prints a markdown section.
#   bench/micro/names.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
out=$(mktemp /tmp/vimbrel-names.XXXXXX)
trap 'rm -f "$out"' EXIT
taskset -c "$(( $(nproc) - 1 ))" "$build/bench/micro_bench" --benchmark_filter='ParseNames|FolderTitles' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
names = runs["ParseNames"]["items_per_second"]
folders = runs["FolderTitles"]
per_folder_us = 1e6 / folders["items_per_second"]
print()
print("## The file-name parser")
print()
print("`bench/micro/names.sh` (`micro_bench`, release build, one processor, medians of five")
print("repetitions): `parseName` over a mix of 40 realistic paths (films with release tags, episodes")
print("in season folders, anime, dated shows, home videos from phones and cameras, Hebrew names)")
verdict = "pass" if names >= 100000 else "miss"
print(f"reads {names:,.0f} names per second (target: at least 100,000: {verdict}); `FolderTitle` takes")
print(f"{per_folder_us:.2f} µs per folder name. The scan parses every file on every pass, so 10,000 files")
print(f"cost about {10000 / names * 1000:.0f} ms.")
PY

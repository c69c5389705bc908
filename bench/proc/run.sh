#!/usr/bin/env bash
# What the tool runner and the sandbox cost per run: `ffprobe -version` started by a plain
# shell (the anchor), by the runner unconfined and by the runner in the sandbox, in one
# run of bench/proc/runner_bench. Prints a markdown section.
#   bench/proc/run.sh BUILD_DIR      knobs: REPS (repetitions, 15)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
REPS=${REPS:-15}
out=$(mktemp /tmp/vimbrel-proc.XXXXXX)
trap 'rm -f "$out"' EXIT
"$build/bench/runner_bench" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" "$REPS" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
med, dev = {}, {}
for b in data["benchmarks"]:
    name = b["run_name"].split("/")[0]
    if b.get("aggregate_name") == "median":
        med[name] = b["real_time"]  # milliseconds
    if b.get("aggregate_name") == "stddev":
        dev[name] = b["real_time"]
shell, open_, boxed = med["BM_ShellPosixSpawn"], med["BM_CommandOpen"], med["BM_Command"]
print()
print("## The tool runner and the sandbox")
print()
print("`ffprobe -version` per run, whole runs from start to reaped exit (`bench/proc/run.sh`,")
print(f"Google Benchmark, medians of {sys.argv[2]} repetitions, in one run).")
print()
print("| started by | ms per run | spread (sd) | ratio to the shell |")
print("|---|---|---|---|")
rows = [("`sh -c 'ffprobe -version'` (posix_spawn)", "BM_ShellPosixSpawn"),
        ("the runner, unconfined", "BM_CommandOpen"), ("the runner, in the sandbox", "BM_Command")]
for label, key in rows:
    print(f"| {label} | {med[key]:.1f} | {dev.get(key, 0):.1f} | {med[key] / shell:.2f} |")
print()
added = boxed - open_
if added > 0:
    print(f"The sandbox adds {added:.1f} ms per run (target: under 10 ms).")
else:
    print(f"The sandbox adds no measurable time: the confined runs' median is {-added:.1f} ms below the")
    print("unconfined one, inside the runs' spread (target: under 10 ms). Nearly all of a run is")
    print("ffprobe's own start.")
if "BM_MakeBox" in med:
    print()
    # BM_MakeBox reports in microseconds.
    print(f"Making one run's box in the server (the Landlock ruleset with its read and write rules, the limits) takes {med['BM_MakeBox']:.0f} µs.")
PY

#!/usr/bin/env bash
# What the tool runner and the sandbox cost per run: `ffprobe -version` started by a plain
# shell (the anchor), by the runner unconfined and by the runner in the sandbox, in one
# run of bench/proc/runner_bench. Prints a markdown section.
#   bench/proc/run.sh BUILD_DIR      knobs: REPS (repetitions, 5)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
REPS=${REPS:-5}
out=$(mktemp /tmp/vimbrel-proc.XXXXXX)
trap 'rm -f "$out"' EXIT
"$build/bench/runner_bench" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" "$REPS" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"]] = b["real_time"]  # milliseconds
shell, open_, boxed = med["BM_ShellPosixSpawn"], med["BM_CommandOpen"], med["BM_Command"]
print()
print("## The tool runner and the sandbox")
print()
print("`ffprobe -version` per run, whole runs from start to reaped exit (`bench/proc/run.sh`,")
print(f"Google Benchmark, medians of {sys.argv[2]} repetitions, in one run).")
print()
print("| started by | ms per run | ratio to the shell |")
print("|---|---|---|")
print(f"| `sh -c 'ffprobe -version'` (posix_spawn) | {shell:.1f} | 1.00 |")
print(f"| the runner, unconfined | {open_:.1f} | {open_ / shell:.2f} |")
print(f"| the runner, in the sandbox | {boxed:.1f} | {boxed / shell:.2f} |")
print()
print(f"The sandbox adds {boxed - open_:.1f} ms per run (target: under 10 ms).")
PY

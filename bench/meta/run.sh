#!/usr/bin/env bash
# The metadata sync over TITLES films against a fake film database that answers in
# LATENCY ms, with GET /api/library polled every 50 ms while it runs, in one run of
# bench/meta/meta_bench. Prints a markdown section.
#   bench/meta/run.sh BUILD_DIR      knobs: TITLES (1000), LATENCY (20)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
TITLES=${TITLES:-1000}
LATENCY=${LATENCY:-20}
[[ -x $build/bench/meta_bench ]] || { echo "meta/run.sh: $build/bench/meta_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-meta.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/meta_bench" "$work" "$TITLES" "$LATENCY" >"$work/out.json"
python3 - "$work/out.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print()
print("## The metadata sync")
print()
print(f"`bench/meta/run.sh`: the sync of a library of {d['titles']} films against a loopback fake film database")
print(f"that answers every request after {d['latency_ms']} ms; one details request per title (the film lookup")
print("stands in by the film's id, no pictures), the sync's 300 ms pause after each title, meta.json")
print(f"written after each record ({d['meta_json_bytes'] / 1e3:.0f} kB at the end). Meanwhile GET /api/library is")
print("answered every 50 ms through the route table (no socket); every stored record moves the store's")
print(f"change count, so the next poll builds the answer afresh ({d['built']} of the {d['polls']} polls were built,")
print("the others served the kept bytes).")
print()
print("| what | measured | target |")
print("|---|---|---|")
print(f"| titles stored | {d['stored']} of {d['titles']} | all |")
print(f"| sync time | {d['seconds']:.1f} s | |")
print(f"| rate | {d['rate']:.3f} titles/s | |")
print(f"| best rate the rules allow (1 / (300 ms + {d['latency_ms']} ms)) | {d['best_rate']:.3f} titles/s | |")
print(f"| share of the best rate | {d['ratio']:.3f} | at least 0.8 |")
print(f"| GET /api/library while syncing, median | {d['during_median_ms']:.2f} ms | |")
print(f"| GET /api/library while syncing, 95th percentile | {d['during_p95_ms']:.2f} ms | under 50 ms |")
print(f"| GET /api/library while syncing, slowest of {d['polls']} | {d['during_max_ms']:.2f} ms | |")
print(f"| GET /api/library before the sync, median | {d['idle_median_ms']:.2f} ms | |")
PY

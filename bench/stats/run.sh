#!/usr/bin/env bash
# The viewing statistics over a generated history of EVENTS counted stretches of one
# profile, in one run of bench/stats/stats_bench: GET /api/stats for every range through
# the real listener on 127.0.0.1 and through the front in the process, the raw answer,
# the server's start over the files and the flush of the whole history. Prints a markdown
# section.
#   bench/stats/run.sh BUILD_DIR      knobs: EVENTS (100000), ITEMS (4000), REPS (51)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
EVENTS=${EVENTS:-100000}
ITEMS=${ITEMS:-4000}
REPS=${REPS:-51}
[[ -x $build/bench/stats_bench ]] || { echo "stats/run.sh: $build/bench/stats_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-stats.XXXXXX)
trap 'rm -rf "$work"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bench/stats_bench" "$work" "$EVENTS" "$ITEMS" "$REPS" >"$work/out.json"
python3 - "$work/out.json" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
when, before, after = sys.argv[2:5]
print()
print("## The viewing statistics")
print()
print(f"`bench/stats/run.sh`: GET /api/stats for one profile whose history holds {d['events']:,} counted stretches")
print(f"of 30 to 90 s (a film or a few episodes an evening over three years: {d['days']} days, {d['day_titles']}")
print(f"title entries, watched.json {d['watched_bytes'] / 1e3:.0f} kB), the same seconds in the user data's days and")
print(f"titles, {d['positions']} saved positions, a library of {d['items']} items and a metadata record with")
print("genres for every title. Each request comes on a new connection through the real listener")
print(f"on 127.0.0.1 (the loopback front, no compression); medians and 90th percentiles of {d['reps']}")
print("requests per range, and the median of the same request through the front in the process,")
print("without a socket.")
print(f"One run of a release build, {when}; load average {before} at the start, {after} at the end")
print("(the machine shared with other work).")
print()
print("| request | median | 90th percentile | in the process | answer | target |")
print("|---|---|---|---|---|---|")
names = [("week", "range=week"), ("month", "range=month"), ("year", "range=year"),
         ("last_year", "range=year&year=(last year)"), ("all", "range=all"), ("raw", "no range (the raw answer)")]
for key, label in names:
    r = d[key]
    target = "under 30 ms" if key != "raw" else ""
    print(f"| {label} | {r['median_ms']:.2f} ms | {r['p90_ms']:.2f} ms | {r['inproc_median_ms']:.2f} ms | "
          f"{r['bytes'] / 1e3:.1f} kB | {target} |")
print()
print(f"The server's start over these files (watched.json and userdata.json read, the history")
print(f"pruned) took {d['load_ms']:.0f} ms; writing the whole history (encoding under the server mutex, then")
print(f"the atomic write) takes {d['flush_ms']:.2f} ms at the median.")
PY

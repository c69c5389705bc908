#!/usr/bin/env bash
# The library index against its anchors, in one run of bench/library/library_bench: a
# rescan of unchanged files against `find` stating the same tree, the index file read at
# start, the memory the index holds, and a first scan of real clips against the same
# FFprobe runs four at a time. Prints a markdown section.
#   bench/library/run.sh BUILD_DIR      knobs: FILES (10000), CLIPS (100), REPS (7)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
FILES=${FILES:-10000}
CLIPS=${CLIPS:-100}
REPS=${REPS:-7}
work=$(mktemp -d /tmp/vimbrel-library.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/library_bench" "$work" "$FILES" "$CLIPS" "$REPS" >"$work/out.json"
python3 - "$work/out.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print()
print("## The library index")
print()
print(f"`bench/library/run.sh`: medians of {d['reps']} repetitions, each subject timed right after its")
print("anchor, in one run. The scan runs in the benchmark's process (the index and the file")
print("system's caches warm); the anchors are whole processes started through `sh -c`.")
print()
print("| what | median | anchor | anchor's median | ratio | target |")
print("|---|---|---|---|---|---|")
print(f"| rescan of {d['files']} unchanged files ({d['items']} items) | {d['rescan_ms']:.1f} ms | "
      f"`find TREE -printf '%s %T@\\n'` | {d['find_ms']:.1f} ms | {d['rescan_ms'] / d['find_ms']:.2f} | at most 2 |")
if d["clips_ok"]:
    print(f"| first scan of {d['clips']} clips (probe in the sandbox) | {d['first_ms']:.0f} ms | "
          f"the same `ffprobe` runs through `xargs -P4` | {d['ideal_ms']:.0f} ms | "
          f"{d['first_ms'] / d['ideal_ms']:.2f} | at most 1.3 |")
else:
    print("| first scan of clips | not measured: ffmpeg could not make the clips | | | | |")
print()
print(f"Processor time of the same runs (user and system, all threads; medians): the rescan "
      f"{d['rescan_cpu_ms']:.1f} ms, `find` {d['find_cpu_ms']:.1f} ms ({d['rescan_cpu_ms'] / d['find_cpu_ms']:.2f}).")
print()
print(f"Reading the index file of {d['items']} items at start takes {d['load_ms']:.1f} ms (target: under 100 ms);")
print(f"the index then holds {d['held_mib']:.1f} MiB of resident memory (target: under 40 MB).")
PY

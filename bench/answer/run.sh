#!/usr/bin/env bash
# The library answer over a generated index of ITEMS items, in one run of
# bench/answer/answer_bench: a full answer built afresh and a revalidation (304), each by
# one client and by CLIENTS clients polling at once through the real listener on
# 127.0.0.1, the build alone without a socket, and the server process's memory. Prints a
# markdown section.
#   bench/answer/run.sh BUILD_DIR      knobs: ITEMS (10000), REPS (21), CLIENTS (64)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
ITEMS=${ITEMS:-10000}
REPS=${REPS:-21}
CLIENTS=${CLIENTS:-64}
[[ -x $build/bench/answer_bench ]] || { echo "answer/run.sh: $build/bench/answer_bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-answer.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/answer_bench" "$work" "$ITEMS" "$REPS" "$CLIENTS" >"$work/out.json"
python3 - "$work/out.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
mib = lambda kib: kib / 1024
print()
print("## The library answer")
print()
print(f"`bench/answer/run.sh`: GET /api/library over an index of {d['items']} items (no probing, a metadata")
print(f"record per title), {d['answer_bytes'] / 1e6:.1f} MB of JSON, through the real listener on 127.0.0.1 from a")
print("process of its own, without compression. A full answer follows a moved saved position, so it is")
print(f"built, encoded and hashed afresh; a revalidation sends its tag and gets 304. Medians of {d['reps']}")
print(f"full answers and {d['reps'] * 10} revalidations by one client; with {d['clients']} clients, every one")
print("polls at the same moment, round after round.")
print()
print("| what | one client | ratio | target | {0} clients at once | ratio to one client | target |".format(d['clients']))
print("|---|---|---|---|---|---|---|")
print(f"| full answer (built afresh) | {d['full_ms']:.1f} ms | | under 50 ms | {d['many_full_ms']:.1f} ms | "
      f"{d['many_full_ms'] / d['full_ms']:.2f} | within 2 |")
print(f"| revalidation (304) | {d['revalidate_ms']:.3f} ms | | under 5 ms | {d['many_revalidate_ms']:.3f} ms | "
      f"{d['many_revalidate_ms'] / d['revalidate_ms']:.2f} | within 2 |")
print()
print(f"Building and encoding alone (through the route table, no socket) takes {d['build_ms']:.1f} ms at the median.")
print(f"The server process holds {mib(d['rss_kib']):.1f} MiB resident with {d['items']} items after the polls "
      f"({mib(d['start_kib']):.1f} MiB before the first, {mib(d['peak_kib']):.1f} MiB at its peak; target: under 120 MB).")
PY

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
c = d["clients"]
print()
print("## The library answer")
print()
print(f"`bench/answer/run.sh`: GET /api/library over an index of {d['items']} items (no probing, a metadata")
print(f"record per title): {d['answer_bytes'] / 1e6:.1f} MB of JSON per answer, through the real listener on")
print("127.0.0.1, served by a process of its own, plain unless a row says gzip. A full answer follows a")
print("moved saved position, so it is built, encoded and hashed afresh; after a change of the")
print("library's index its shared view of the library is made again too; a revalidation sends")
print(f"the tag and gets 304. Medians of {d['reps']} full answers and {d['reps'] * 10} revalidations by one client;")
print(f"with {c} clients every one sends at the same moment, round after round. GET /api/addresses, a")
print("small answer through the same front, is the anchor for what a request costs at all.")
print()
print(f"| what | one client | target | {c} clients at once | ratio to one client | target |")
print("|---|---|---|---|---|---|")
print(f"| full answer, after a moved position | {d['full_ms']:.1f} ms | under 50 ms | {d['many_full_ms']:.1f} ms | "
      f"{d['many_full_ms'] / d['full_ms']:.2f} | within 2 |")
print(f"| full answer with gzip, after a moved position | {d['full_gz_ms']:.1f} ms | under 50 ms | {d['many_full_gz_ms']:.1f} ms | "
      f"{d['many_full_gz_ms'] / d['full_gz_ms']:.2f} | within 2 |")
print(f"| full answer, after a change of the index | {d['changed_ms']:.1f} ms | under 50 ms | | | |")
print(f"| full answer, nothing changed (the kept bytes) | {d['kept_ms']:.1f} ms | | {d['many_kept_ms']:.1f} ms | "
      f"{d['many_kept_ms'] / d['kept_ms']:.2f} | |")
print(f"| revalidation (304) | {d['revalidate_ms']:.3f} ms | under 5 ms | {d['many_revalidate_ms']:.3f} ms | "
      f"{d['many_revalidate_ms'] / d['revalidate_ms']:.2f} | within 2 |")
print(f"| anchor: GET /api/addresses | {d['anchor_ms']:.3f} ms | | {d['many_anchor_ms']:.3f} ms | "
      f"{d['many_anchor_ms'] / d['anchor_ms']:.2f} | |")
print()
print(f"A browser asks with gzip: the answer is compressed once per state, in pieces side by side, and kept")
print(f"beside the plain bytes ({d['gz_bytes'] / 1e6:.2f} MB instead of {d['answer_bytes'] / 1e6:.1f} MB), so every poller after a change shares")
print(f"one compression as it shares one build.")
print()
print(f"Building, encoding and hashing alone after a moved position (through the route table, no")
print(f"socket) takes {d['build_ms']:.1f} ms at the median; the first answer of the server's life took "
      f"{d['first_ms']:.0f} ms.")
print(f"With {c} clients at once each of them receives the whole {d['answer_bytes'] / 1e6:.1f} MB: sending the kept bytes")
print(f"alone to all of them at once takes {d['many_kept_ms']:.1f} ms of the full answers' {d['many_full_ms']:.1f} ms, which share")
print(f"one build. Under the same burst the anchor's own ratio is {d['many_anchor_ms'] / d['anchor_ms']:.2f}, the revalidations' "
      f"{d['many_revalidate_ms'] / d['revalidate_ms']:.2f}.")
print(f"The server process holds {mib(d['rss_kib']):.1f} MiB resident with {d['items']} items after all the polls "
      f"({mib(d['start_kib']):.1f} MiB")
print(f"before the first, {mib(d['one_kib']):.1f} MiB after the one client's, {mib(d['peak_kib']):.1f} MiB at its peak; "
      "target: under 120 MB).")
PY

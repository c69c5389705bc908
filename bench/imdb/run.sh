#!/usr/bin/env bash
# The IMDb dataset reader over a generated gzip ratings file of MB megabytes, in one run
# of bench/imdb/imdb_bench: the file is served from disk by a small sendfile server on
# 127.0.0.1 and read through imdb::each (download, gunzip on the fly, lines, fields),
# then through a whole ratings update; `zcat FILE | wc -l` over the same file is the
# reference. ROUNDS rounds alternate the reference and the reader; medians are shown,
# with each reading process's peak resident memory. Prints a markdown section.
#   bench/imdb/run.sh BUILD_DIR      knobs: MB (200), ROUNDS (3)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
MB=${MB:-200}
ROUNDS=${ROUNDS:-3}
bench=$build/bench/imdb_bench
[[ -x $bench ]] || { echo "imdb/run.sh: $bench is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
work=$(mktemp -d /tmp/vimbrel-imdb.XXXXXX)
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
file=$work/title.ratings.tsv.gz
made_at=$(date +%s%N)
rows=$("$bench" make "$file" "$MB")
made_s=$(( ($(date +%s%N) - made_at) / 1000000 ))
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cat "$file" >/dev/null  # both sides read it from the page cache

"$bench" serve "$file" >"$work/port" &
server=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -1 "$work/port")"

: >"$work/zcat"
: >"$work/each"
: >"$work/update"
for _ in $(seq "$ROUNDS"); do
  t=$(date +%s%N)
  lines=$(zcat "$file" | wc -l)
  echo "$(( $(date +%s%N) - t )) $lines" >>"$work/zcat"
  "$bench" each "$base/title.ratings.tsv.gz" >>"$work/each"
  mkdir -p "$work/data"
  "$bench" update "$base" "$work/data" >>"$work/update"
done

mkdir -p "$work/rate"
"$bench" rate "$work/rate" 10000 >"$work/rated"
# The same with glibc keeping the memory it frees, as a long-running server's heap does.
MALLOC_TRIM_THRESHOLD_=1000000000 MALLOC_TOP_PAD_=100000000 "$bench" rate "$work/rate" 10000 >"$work/rated_kept"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$work" "$file" "$rows" "$made_s" "$ROUNDS" "$load_before" "$load_after" "$(nproc)" <<'PY'
import json, os, statistics, sys
work, file, rows, made_s, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
load_before, load_after, cpus = sys.argv[6], sys.argv[7], sys.argv[8]
zc = [l.split() for l in open(os.path.join(work, "zcat"))]
zcat_s = statistics.median(int(t) / 1e9 for t, _ in zc)
zcat_lines = int(zc[0][1])
each = [json.loads(l) for l in open(os.path.join(work, "each"))]
upd = [json.loads(l) for l in open(os.path.join(work, "update"))]
each_s = statistics.median(e["seconds"] for e in each)
upd_s = statistics.median(u["seconds"] for u in upd)
each_peak = max(e["peak_kib"] for e in each) / 1024
upd_peak = max(u["peak_kib"] for u in upd) / 1024
size = os.path.getsize(file) / 1e6
ok = lambda c: "pass" if c else "FAIL"
print()
print("## The IMDb datasets")
print()
print(f"`bench/imdb/run.sh`: a generated ratings dataset in IMDb's form (`tt` and eight digits, a")
print(f"rating, a vote count; one title in about 3000 with the 25,000 votes of the top list): {size:.0f} MB")
print(f"of gzip, {rows:,} lines, {each[0]['bytes'] / 1e6:.0f} MB of text, made in {made_s / 1000:.0f} s. A small sendfile server")
print(f"(`imdb_bench serve`) hands it out from the page cache on 127.0.0.1; `imdb_bench each` reads it")
print(f"through `imdb::each` as an update does (download, gunzip on the fly, lines, fields, a handler")
print(f"call per line); `imdb_bench update` runs a whole ratings update over it for 2010 wanted ids (the")
print(f"top list fresh, so the ratings file alone is read). The reference is `zcat FILE | wc -l` over")
print(f"the same file. Medians of {rounds} rounds, the three alternating; memory is each reading process's")
print(f"peak resident size (VmHWM), the largest of the rounds. {cpus} processors; load average")
print(f"{load_before} before the rounds, {load_after} after (other work on the machine shows here).")
print()
print("| what | time | ratio to zcat \\| wc -l | target | peak memory | target |")
print("|---|---:|---:|---|---:|---|")
print(f"| `zcat FILE \\| wc -l` ({zcat_lines - 1:,} lines after the header) | {zcat_s:.2f} s | 1 | | | |")
print(f"| `imdb::each` over HTTP, {each[0]['lines']:,} lines handed over | {each_s:.2f} s | {each_s / zcat_s:.2f} | "
      f"at most 3: {ok(each_s / zcat_s <= 3)} | {each_peak:.1f} MiB | under 50 MB: {ok(each_peak * 1.048576 < 50)} |")
print(f"| a ratings update, {upd[0]['titles']} titles kept | {upd_s:.2f} s | {upd_s / zcat_s:.2f} | "
      f"at most 3: {ok(upd_s / zcat_s <= 3)} | {upd_peak:.1f} MiB | under 50 MB: {ok(upd_peak * 1.048576 < 50)} |")
print()
rated = json.load(open(os.path.join(work, "rated")))
kept = json.load(open(os.path.join(work, "rated_kept")))
print(f"The library answer's ratings step (`Store::rate`) over {rated['records']:,} metadata records of the store's")
print(f"shape ({rated['bytes'] / 1e6:.1f} MB; each rated, every tenth a series of 20 rated episodes, so every record is")
print(f"rewritten), the median of 21 runs: {kept['ms']:.1f} ms with glibc keeping the memory it frees between runs")
print(f"(`MALLOC_TRIM_THRESHOLD_`), as a long-running server's heap does; {rated['ms']:.1f} ms when every run's")
print(f"memory is handed back and faulted in again (page faults are dear on a virtual machine).")
print()
print(f"The reader holds one piece of the transfer, zlib's 32 KiB window, a 128 KiB piece of inflated")
print(f"text and at most one line of 1 MiB, whatever the file's size: its memory is the process's own")
print(f"plus those buffers. The update keeps only the wanted ids and the titles with 25,000 votes or more.")
PY

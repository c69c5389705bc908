#!/usr/bin/env bash
# Quick requests beside thousands of slow request bodies. A server whose descriptor limit
# is lowered to LIMIT (16384) holds SLOW (15000, or as many as LIMIT leaves room for)
# connections, each of which sent a POST /api/pair header and the first bytes of its
# 1024-byte body and then nothing, from 75 loopback addresses (127.1.0.N, 200 each:
# hold_connections' spread, below the bound per address). Meanwhile one client on
# 127.0.0.1 measures its latency on GET /api/addresses; the same client measured it
# before, in the same run. Prints a markdown section for docs/BENCHMARKS.md.
#
#   bench/http/slow_bodies.sh BUILD_DIR     (a build with -DVIMBREL_BENCH=ON)
#
# Every wait is bounded and every process started here is ended by its id on the way out.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
bin=$build/bench
for p in bench_server hold_connections; do
  [[ -x $bin/$p ]] || { echo "slow_bodies.sh: $bin/$p is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
done
for p in wrk curl; do
  command -v "$p" >/dev/null || { echo "slow_bodies.sh: $p is missing" >&2; exit 1; }
done

LIMIT=${LIMIT:-16384}
SLOW=${SLOW:-15000}
HOLD=${HOLD:-20}  # seconds the slow bodies are held: within the server's 30 s body deadline
DURATION=${DURATION:-5}
ADDR=127.0.0.1:18687

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if ((LIMIT > $(ulimit -n))); then LIMIT=$(ulimit -n); fi
if ((SLOW > LIMIT - 512)); then
  echo "slow_bodies.sh: a limit of $LIMIT descriptors leaves room for $((LIMIT - 512)) slow bodies" >&2
  SLOW=$((LIMIT - 512))
fi

tmp=$(mktemp -d /tmp/vimbrel-slow.XXXXXX)
started=()
# shellcheck source=bench/http/common.sh
source "$(dirname "$0")/common.sh"
DIGITS=3
trap cleanup EXIT
die() {
  echo "slow_bodies.sh: $*" >&2
  exit 1
}

stats() { curl -s --max-time 5 "http://$ADDR/bench/stats"; }
field() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" <<<"$1"; }
measure() {  # name: one latency run of the quick client
  timeout $((DURATION + 30)) wrk -t1 -c2 -d"${DURATION}s" --latency "http://$ADDR/api/addresses" >"$tmp/$1.wrk" 2>&1 ||
    die "wrk failed: $(cat "$tmp/$1.wrk")"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# The server with its own, lowered descriptor limit (hard too: it raises its soft limit).
(ulimit -n "$LIMIT" && exec "$bin/bench_server" --addr "$ADDR") >"$tmp/server.out" 2>"$tmp/server.err" &
server=$!
started+=("$server")
for ((i = 0; i < 100; i++)); do
  [[ -s $tmp/server.out ]] && break
  sleep 0.1
done
[[ -s $tmp/server.out ]] || die "the server did not start: $(cat "$tmp/server.err")"
server_limit=$(awk '/^Max open files/ {print $4}' "/proc/$server/limits")

measure warm  # starts the threads quick requests need
measure quiet
st_quiet=$(stats)

timeout $((HOLD + 120)) "$bin/hold_connections" "$ADDR" "$SLOW" "$HOLD" /api/pair body >"$tmp/hold.out" 2>"$tmp/hold.err" &
holder=$!
started+=("$holder")
for ((i = 0; i < 900; i++)); do
  grep -q '^open ' "$tmp/hold.out" 2>/dev/null && break
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.1
done
opened=$(awk '/^open / {print $2}' "$tmp/hold.out")
[[ -n $opened ]] || die "hold_connections did not open its connections: $(cat "$tmp/hold.err")"
for ((i = 0; i < 100; i++)); do
  st_held=$(stats)
  (($(field "$st_held" bodies) >= opened)) && break
  sleep 0.1
done
measure held
st_after=$(stats)
wait "$holder" || true
held_line=$(grep '^held ' "$tmp/hold.out" || echo "held ?")
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

p50q=$(pct quiet 50)
p99q=$(pct quiet 99)
p50h=$(pct held 50)
p99h=$(pct held 99)
cat <<MD
## Slow request bodies

\`bench/http/slow_bodies.sh build/bench\`: bench_server with a descriptor limit of $server_limit holds
$opened connections that each sent a POST /api/pair header and the first 11 bytes of a 1024-byte
body, then nothing (\`hold_connections $ADDR $SLOW $HOLD /api/pair body\`, from 127.1.0.N, 200 per
address; $held_line after $HOLD s). Meanwhile \`wrk -t1 -c2 -d${DURATION}s --latency\` on
/api/addresses from 127.0.0.1, against the same run before the bodies came.
$(nproc) processors; Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC'); load average $load_start before, $load_end after.

| | req/s | p50 | p99 | bodies read ahead | server threads | open connections |
|---|---:|---:|---:|---:|---:|---:|
| without slow bodies | $(rps quiet) | $p50q ms | $p99q ms | $(field "$st_quiet" bodies) | $(field "$st_quiet" threads) | $(field "$st_quiet" connections) |
| with $opened slow bodies | $(rps held) | $p50h ms | $p99h ms | $(field "$st_after" bodies) | $(field "$st_after" threads) | $(field "$st_after" connections) |

Latency with slow bodies / without: **$(ratio "$p50h" "$p50q")** at the median, **$(ratio "$p99h" "$p99q")** at the 99th percentile.
MD

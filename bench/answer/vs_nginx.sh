#!/usr/bin/env bash
# The library answer beside nginx sending the same bytes from a file, in one run: the
# server over a generated index of ITEMS items answers GET /api/library from what it keeps
# (nothing changes between requests), nginx serves the very bytes of that answer; wrk
# -t4 -c64 and one client alone, round after round (interleaved), wrk on the first half of
# the processors and the servers on the second, as bench/http/engine.sh splits them.
# Prints a markdown report; writes nothing else.
#
#   bench/answer/vs_nginx.sh BUILD_DIR     (Release, -DVIMBREL_BENCH=ON: its
#                                          bench/answer_bench serves the answer)
#
# Knobs: ITEMS (10000), ROUNDS (3), DURATION (seconds per wrk run, 5).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for p in wrk curl taskset /usr/sbin/nginx; do
  command -v "$p" >/dev/null || { echo "vs_nginx.sh: $p is missing" >&2; exit 1; }
done
ITEMS=${ITEMS:-10000}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
NGX=127.0.0.1:18693
ncpu=$(nproc)
nclient=$((ncpu / 2))
client=(taskset -c "0-$((nclient - 1))")
serverside=(taskset -c "$nclient-$((ncpu - 1))")
WRK_THREADS=$((nclient > 4 ? 4 : nclient))

tmp=$(mktemp -d /tmp/vimbrel-answer-nginx.XXXXXX)
chmod 755 "$tmp"
started=()
# shellcheck source=bench/http/common.sh
source "$root/bench/http/common.sh"
DIGITS=3
trap cleanup EXIT
trap 'exit 130' INT TERM
die() { echo "vs_nginx.sh: $*" >&2; exit 1; }

"${serverside[@]}" "$build/bench/answer_bench" "$tmp/work" "$ITEMS" serve >"$tmp/server.out" 2>"$tmp/server.err" &
started+=("$!")
for ((i = 0; i < 600; i++)); do
  [[ -s $tmp/server.out ]] && break
  sleep 0.1
done
ME=$(head -n1 "$tmp/server.out")
[[ -n $ME ]] || die "the server did not start: $(tail -3 "$tmp/server.err")"
mkdir -p "$tmp/www/api" "$tmp/nginx"
for ((i = 0; i < 600; i++)); do
  curl -s -m 30 -o "$tmp/www/api/library" -w '%{http_code}' "http://$ME/api/library" 2>/dev/null | grep -q 200 && break
  sleep 0.1
done
[[ -s $tmp/www/api/library ]] || die "the server gave no library answer: $(tail -3 "$tmp/server.err")"
bytes=$(stat -c %s "$tmp/www/api/library")
chmod -R a+rX "$tmp/www"
nginx_conf "$tmp" "$NGX" '    location = /api/library { types { } default_type application/json; }'
"${serverside[@]}" /usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >/dev/null 2>&1 &
master=$!
started+=("$master")
for ((i = 0; i < 100; i++)); do
  curl -s -m 1 -o /dev/null "http://$NGX/api/library" && break
  sleep 0.05
done
mapfile -t workers < <(pgrep -P "$master" || true)
((${#workers[@]} > 0)) || die "nginx started no workers"
started+=("${workers[@]}")
cmp -s <(curl -s -m 30 "http://$NGX/api/library") "$tmp/www/api/library" || die "nginx does not give the answer's bytes"
cmp -s <(curl -s -m 30 "http://$ME/api/library") "$tmp/www/api/library" || die "the answer changed between requests"

base() { if [[ $1 == nginx ]]; then echo "http://$NGX"; else echo "http://$ME"; fi; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A r_rps=() r_p99=() r_trouble=()
for s in vimbrel nginx; do run_wrk 2 8 "$(base "$s")/api/library" warm; done
for ((round = 1; round <= ROUNDS; round++)); do
  for shape in "1 1" "$WRK_THREADS 64"; do
    read -r th co <<<"$shape"
    for s in vimbrel nginx; do
      n="c${co}_${s}_$round"
      run_wrk "$th" "$co" "$(base "$s")/api/library" "$n"
      r_rps[$co.$s]+="$(rps "$n") "
      r_p99[$co.$s]+="$(pct "$n" 99) "
      t=$(wrk_trouble "$n")
      [[ -z $t ]] || r_trouble[$co.$s]+="round $round: $t "
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
m() { median <<<"${1:-}"; }

echo "GET /api/library over $ITEMS items ($bytes bytes, plain), the server's kept answer beside nginx sending the same bytes from a file"
echo "$ncpu processors; wrk on 0-$((nclient - 1)), the servers on $nclient-$((ncpu - 1)); $ROUNDS rounds of ${DURATION} s per run, interleaved; medians"
echo "load average $load_start at the start, $load_end at the end"
echo
echo "| clients | server | req/s | MB/s | p99 ms | req/s / nginx | p99 / nginx |"
echo "|---|---|---:|---:|---:|---:|---:|"
for co in 1 64; do
  for s in vimbrel nginx; do
    rate=$(m "${r_rps[$co.$s]}")
    p99=$(m "${r_p99[$co.$s]}")
    mbs=$(awk -v r="$rate" -v b="$bytes" 'BEGIN {printf "%.0f", r * b / 1e6}')
    echo "| $co | $s | $rate | $mbs | $p99 | $(ratio "$rate" "$(m "${r_rps[$co.nginx]}")") | $(ratio "$p99" "$(m "${r_p99[$co.nginx]}")") |"
  done
done
for k in "${!r_trouble[@]}"; do echo "trouble in $k: ${r_trouble[$k]}"; done

#!/usr/bin/env bash
# The engine's headroom beside nginx, in one run: small answers at wrk -t4 -c64 (rate and
# tail latency), a 64 MiB body held in memory (nginx sends the same bytes from a file),
# and 64 clients polling a 9 MiB body at once against one client alone. Each server
# given is measured in turn with nginx, round after round (interleaved), on the same
# processors (bench/http/run.sh's split: wrk on the first half, the servers on the
# second). Prints a markdown report; writes nothing else.
#
#   bench/http/engine.sh NAME=BENCH_SERVER [NAME=BENCH_SERVER ...]
#
# Knobs: ROUNDS (3), DURATION (seconds per wrk run, 5). Everything goes to 127.0.0.1;
# every process started here is ended by its id on the way out.
set -euo pipefail

(($# >= 1)) || { echo "usage: $0 NAME=BENCH_SERVER ..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
for p in wrk curl taskset /usr/sbin/nginx; do
  command -v "$p" >/dev/null || { echo "engine.sh: $p is missing" >&2; exit 1; }
done
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
NGX=127.0.0.1:18692
ncpu=$(nproc)
nclient=$((ncpu / 2))
client=(taskset -c "0-$((nclient - 1))")
serverside=(taskset -c "$nclient-$((ncpu - 1))")
WRK_THREADS=$((nclient > 4 ? 4 : nclient))

tmp=$(mktemp -d /tmp/vimbrel-engine.XXXXXX)
chmod 755 "$tmp"
started=()
# shellcheck source=bench/http/common.sh
source "$root/bench/http/common.sh"
DIGITS=3
trap cleanup EXIT
trap 'exit 130' INT TERM
die() { echo "engine.sh: $*" >&2; exit 1; }

# ---- the servers: each bench_server on a port of its own, and nginx ----
names=()
declare -A addr=()
port=18700
for arg in "$@"; do
  name=${arg%%=*}
  bin=${arg#*=}
  [[ -x $bin ]] || die "$bin is not a program"
  names+=("$name")
  addr[$name]=127.0.0.1:$port
  "${serverside[@]}" "$bin" -addr "${addr[$name]}" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  started+=("$!")
  for ((i = 0; i < 100; i++)); do
    [[ -s $tmp/$name.out ]] && break
    sleep 0.05
  done
  [[ $(head -n1 "$tmp/$name.out") == "${addr[$name]}" ]] || die "$bin did not start: $(cat "$tmp/$name.err")"
  port=$((port + 1))
done

# nginx serves the very bytes of the first server, from files.
mkdir -p "$tmp/www/api" "$tmp/nginx"
first=${names[0]}
curl -s -m 5 -o "$tmp/www/api/addresses" "http://${addr[$first]}/api/addresses" || die "curl /api/addresses"
curl -s -m 5 -o "$tmp/www/index.html" "http://${addr[$first]}/index.html" || die "curl /index.html"
curl -s -m 60 -o "$tmp/www/bytes64" "http://${addr[$first]}/bench/bytes/64" || die "curl /bench/bytes/64"
curl -s -m 60 -o "$tmp/www/bytes9" "http://${addr[$first]}/bench/bytes/9" || die "curl /bench/bytes/9"
[[ $(stat -c %s "$tmp/www/bytes64") == $((64 << 20)) ]] || die "/bench/bytes/64 came short"
chmod -R a+rX "$tmp/www"
nginx_conf "$tmp" "$NGX" '    location = /api/addresses { types { } default_type application/json; etag off; }
    location = /index.html { types { } default_type "text/html; charset=utf-8"; }
    location / { types { } default_type application/octet-stream; }'
"${serverside[@]}" /usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >/dev/null 2>&1 &
master=$!
started+=("$master")
for ((i = 0; i < 100; i++)); do
  curl -s -m 1 -o /dev/null "http://$NGX/index.html" && break
  sleep 0.05
done
mapfile -t workers < <(pgrep -P "$master" || true)
((${#workers[@]} > 0)) || die "nginx started no workers"
started+=("${workers[@]}")
for f in api/addresses index.html bytes9; do
  cmp -s <(curl -s -m 30 "http://$NGX/$f") "$tmp/www/$f" || die "nginx does not give the bytes of $f"
done

# ---- measuring ----
# run_wrk (common.sh) THREADS CONNS URL NAME: its output in $tmp/NAME.wrk

url() {  # server test -> URL
  local base
  if [[ $1 == nginx ]]; then base=http://$NGX; else base=http://${addr[$1]}; fi
  case $2 in
    api) echo "$base/api/addresses" ;;
    index) echo "$base/index.html" ;;
    big) if [[ $1 == nginx ]]; then echo "$base/bytes64"; else echo "$base/bench/bytes/64"; fi ;;
    poll*) if [[ $1 == nginx ]]; then echo "$base/bytes9"; else echo "$base/bench/bytes/9"; fi ;;
  esac
}
shape() {  # test -> threads and connections
  case $1 in
    api | index) echo "$WRK_THREADS 64" ;;
    big) echo "2 4" ;;
    poll1) echo "1 1" ;;
    poll64) echo "$WRK_THREADS 64" ;;
  esac
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
all=("${names[@]}" nginx)
tests=(api index big poll1 poll64)
declare -A r_rps=() r_p50=() r_p99=() r_trouble=()
for t in "${tests[@]}"; do
  for s in "${all[@]}"; do run_wrk 2 8 "$(url "$s" "$t")" "warm"; done
done
for ((round = 1; round <= ROUNDS; round++)); do
  for t in "${tests[@]}"; do
    for s in "${all[@]}"; do
      echo "engine.sh: round $round/$ROUNDS, $t, $s" >&2
      read -r th co < <(shape "$t")
      n="${t}_${s}_$round"
      run_wrk "$th" "$co" "$(url "$s" "$t")" "$n"
      r_rps[$t.$s]+="$(rps "$n") "
      r_p50[$t.$s]+="$(pct "$n" 50) "
      r_p99[$t.$s]+="$(pct "$n" 99) "
      tr_=$(wrk_trouble "$n")
      [[ -z $tr_ ]] || r_trouble[$t.$s]+="round $round: $tr_ "
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
m() { median <<<"${2:-}"; }

echo "$ncpu processors; wrk on 0-$((nclient - 1)), the servers on $nclient-$((ncpu - 1)) (taskset); $ROUNDS rounds of ${DURATION} s per run, interleaved; medians"
echo "load average $load_start at the start, $load_end at the end"
echo
echo "| request | server | req/s | p50 | p99 | req/s / nginx | p99 / nginx |"
echo "|---|---|---:|---:|---:|---:|---:|"
for t in api index; do
  nr=$(m x "${r_rps[$t.nginx]}")
  np=$(m x "${r_p99[$t.nginx]}")
  for s in "${all[@]}"; do
    r=$(m x "${r_rps[$t.$s]}")
    p=$(m x "${r_p99[$t.$s]}")
    echo "| $t (wrk -t$WRK_THREADS -c64) | $s | $r | $(m x "${r_p50[$t.$s]}") ms | $p ms | $(ratio "$r" "$nr") | $(ratio "$p" "$np") |"
  done
done
echo
echo "| 64 MiB body (wrk -t2 -c4) | req/s | MB/s | / nginx |"
echo "|---|---:|---:|---:|"
nr=$(m x "${r_rps[big.nginx]}")
for s in "${all[@]}"; do
  r=$(m x "${r_rps[big.$s]}")
  echo "| $s | $r | $(awk -v r="$r" 'BEGIN {printf "%.0f", r * 64 * 1048576 / 1e6}') | $(ratio "$r" "$nr") |"
done
echo
echo "| 9 MiB body | one client: p50 | 64 at once (wrk -t$WRK_THREADS -c64): p50 | 64 / one |"
echo "|---|---:|---:|---:|"
for s in "${all[@]}"; do
  a=$(m x "${r_p50[poll1.$s]}")
  b=$(m x "${r_p50[poll64.$s]}")
  echo "| $s | $a ms | $b ms | $(ratio "$b" "$a") |"
done
for k in "${!r_trouble[@]}"; do echo; echo "$k: ${r_trouble[$k]}"; done
echo
echo "Each run's req/s:"
for t in "${tests[@]}"; do
  for s in "${all[@]}"; do echo "- $t $s: ${r_rps[$t.$s]}"; done
done

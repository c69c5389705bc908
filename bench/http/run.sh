#!/usr/bin/env bash
# The HTTP benchmarks, in one run: throughput against nginx serving the same bytes, the
# cost of thousands of idle connections, and the latency of quick requests while many
# handlers block. Prints a markdown report and writes it to docs/BENCHMARKS.md.
#
#   bench/http/run.sh BUILD_DIR     (make bench builds BUILD_DIR=build/bench and runs this)
#
# Everything goes to 127.0.0.1 only. Every wait is bounded, and every process started here
# (nginx, the server, the clients) is ended by its id on the way out, failure or not.
# Knobs, for a quick try: ROUNDS (throughput rounds, 3), DURATION (seconds per throughput
# run, 10), IDLE (idle connections, 5000), SLOW (blocked handlers, 200), PIN (0 to leave
# client and servers unpinned).
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bench
for p in bench_server hold_connections micro_bench; do
  [[ -x $bin/$p ]] || { echo "run.sh: $bin/$p is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
done
for p in wrk curl taskset /usr/sbin/nginx; do
  command -v "$p" >/dev/null || { echo "run.sh: $p is missing (scripts/install-deps.sh build bench)" >&2; exit 1; }
done

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
IDLE=${IDLE:-5000}
SLOW=${SLOW:-200}
PIN=${PIN:-1}
OUR=127.0.0.1:18686
NGX=127.0.0.1:18690

# Thousands of connections need as many descriptors, in this shell and what it starts.
# Where the hard limit is lower and cannot be raised (a container), take the hard limit.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < IDLE + 200)); then
  echo "run.sh: the descriptor limit $(ulimit -n) is too low for $IDLE connections; using $(($(ulimit -n) - 200))" >&2
  IDLE=$(($(ulimit -n) - 200))
fi

# ---- the processes we start, and their end ----

tmp=$(mktemp -d /tmp/vimbrel-bench.XXXXXX)
chmod 755 "$tmp"  # nginx's workers run as nobody and read the files below
started=()        # every pid started here, ended in reverse order
# shellcheck source=bench/http/common.sh
source "$root/bench/http/common.sh"

trap cleanup EXIT
trap 'exit 130' INT TERM

log() { echo "run.sh: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# ---- the machine and how it is split ----

ncpu=$(nproc)
# Half the processors drive the load (wrk, hold_connections), the other half serve, so
# that the client's own CPU use never comes out of the server's share, and both servers
# get the same cores. On one processor nothing is pinned.
if ((PIN && ncpu >= 2)); then
  nclient=$((ncpu / 2))
  CLIENT_CPUS="0-$((nclient - 1))"
  SERVER_CPUS="$nclient-$((ncpu - 1))"
  client=(taskset -c "$CLIENT_CPUS")
  serverside=(taskset -c "$SERVER_CPUS")
  split="wrk and hold_connections on processors $CLIENT_CPUS, the servers on $SERVER_CPUS (taskset)"
else
  nclient=$(((ncpu + 1) / 2))
  CLIENT_CPUS="all"
  SERVER_CPUS="all"
  client=()
  serverside=()
  split="client and servers share all processors (not pinned)"
fi
WRK_THREADS=$((nclient > 4 ? 4 : nclient))
cpu_model=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)
[[ -n $cpu_model ]] || cpu_model=unknown
tick=$(getconf CLK_TCK)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- small measuring tools ----

# CPU seconds (user + system) used so far by the given processes, all their threads.
cpu_seconds() {
  local total=0 p t
  for p in "$@"; do
    # Fields after the command name, which is in parentheses: utime is the 12th, stime the 13th.
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}') || t=0
    total=$((total + ${t:-0}))
  done
  awk -v t="$total" -v hz="$tick" 'BEGIN {printf "%.2f", t / hz}'
}

# Context switches (voluntary and not) of every live thread of the given processes; a
# thread that ended takes its count with it, so across a run this is a lower bound.
ctx_switches() {
  local p
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null || true; done |
    awk '$1 ~ /ctxt_switches:$/ {n += $2} END {print n + 0}'
}

status_field() {  # pid field -> value (VmRSS in kB, Threads)
  awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"
}

# wrk THREADS CONNS SECONDS URL NAME [--latency]: runs it on the client processors and
# leaves its output in $tmp/NAME.wrk and its CPU seconds in $tmp/NAME.cpu.
run_wrk() {
  local threads=$1 conns=$2 secs=$3 url=$4 name=$5
  shift 5
  local TIMEFORMAT='%U %S %R'
  { time "${client[@]}" timeout $((secs + 30)) wrk -t"$threads" -c"$conns" -d"${secs}s" "$@" "$url" \
      >"$tmp/$name.wrk" 2>&1 || echo "wrk failed: $?" >>"$tmp/$name.wrk"; } 2>"$tmp/$name.time"
  awk '{printf "%.2f", $1 + $2}' "$tmp/$name.time" >"$tmp/$name.cpu"
  awk '{printf "%.2f", $3}' "$tmp/$name.time" >"$tmp/$name.wall"
}

atleast() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a >= b)}'; }
below() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a < b)}'; }
mark() { if "$@"; then echo pass; else echo "**FAIL**"; fi; }

# ---- the servers ----

port_free() { ! (exec 3<>"/dev/tcp/${1%:*}/${1#*:}") 2>/dev/null; }
port_free "$OUR" || die "something already listens on $OUR"
port_free "$NGX" || die "something already listens on $NGX"

server_pid=""
start_server() {
  : >"$tmp/server.out"
  "${serverside[@]}" "$bin/bench_server" -addr "$OUR" >"$tmp/server.out" 2>"$tmp/server.err" &
  server_pid=$!
  started+=("$server_pid")
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s $tmp/server.out ]] && break
    kill -0 "$server_pid" 2>/dev/null || die "bench_server ended: $(cat "$tmp/server.err")"
    sleep 0.05
  done
  [[ $(head -n1 "$tmp/server.out") == "$OUR" ]] || die "bench_server did not report $OUR"
}
stop_server() {
  stop_pid "$server_pid"
  server_pid=""
}

stats() { curl -s -m 2 "http://$OUR/bench/stats" || echo '{}'; }
stat_of() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" <<<"$1"; }

# nginx serves exactly our bytes: the same two files, the same types.
mkdir -p "$tmp/www/api" "$tmp/nginx"
printf '{"addresses":[]}\n' >"$tmp/www/api/addresses"
# The page as built into the server under test (its build folder holds the assembled tree).
cp "$build/src/web/tree/index.html" "$tmp/www/index.html"
chmod -R a+rX "$tmp/www"
nginx_conf "$tmp" "$NGX" '    location = /api/addresses { types { } default_type application/json; etag off; }
    location = /index.html { types { } default_type "text/html; charset=utf-8"; etag on; add_header Cache-Control no-cache; }
    location / { return 404; }'

ngx_pids=()
start_nginx() {
  "${serverside[@]}" /usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" \
    >"$tmp/nginx/stdout" 2>&1 &
  local master=$! i
  started+=("$master")
  for ((i = 0; i < 100; i++)); do
    curl -s -m 1 -o /dev/null "http://$NGX/index.html" && break
    kill -0 "$master" 2>/dev/null || die "nginx ended: $(cat "$tmp/nginx/error.log" "$tmp/nginx/stdout" 2>/dev/null)"
    sleep 0.05
  done
  # Its workers too, by id, so that nothing outlives the run even if the master is killed.
  mapfile -t ngx_workers < <(pgrep -P "$master" || true)
  ((${#ngx_workers[@]} > 0)) || die "nginx started no workers"
  started+=("${ngx_workers[@]}")
  ngx_pids=("$master" "${ngx_workers[@]}")
}

results=$tmp/results.md
out() { printf '%s\n' "$@" >>"$results"; }
: >"$results"

# =====================================================================================
# a. Throughput against nginx
# =====================================================================================
log "throughput: starting bench_server and nginx ($split)"
start_server
quiet_threads=$(status_field "$server_pid" Threads)
quiet_serving=$(stat_of "$(stats)" threads)
start_nginx

declare -A url=(
  [ours_api]="http://$OUR/api/addresses" [nginx_api]="http://$NGX/api/addresses"
  [ours_index]="http://$OUR/index.html" [nginx_index]="http://$NGX/index.html"
)
for pair in api index; do
  curl -s -m 2 -o "$tmp/ours_$pair.body" -D "$tmp/ours_$pair.head" "${url[ours_$pair]}" || die "curl ours $pair"
  curl -s -m 2 -o "$tmp/nginx_$pair.body" -D "$tmp/nginx_$pair.head" "${url[nginx_$pair]}" || die "curl nginx $pair"
  cmp -s "$tmp/ours_$pair.body" "$tmp/nginx_$pair.body" || die "the two servers give different bodies for ${url[ours_$pair]}"
  for who in ours nginx; do
    grep -q '^HTTP/1.1 200' "$tmp/${who}_$pair.head" || die "$who does not answer 200 for $pair"
  done
done
[[ $(tr -d '\r' <"$tmp/ours_api.head" | awk -F': ' 'tolower($1) == "content-type" {print $2}') == \
   $(tr -d '\r' <"$tmp/nginx_api.head" | awk -F': ' 'tolower($1) == "content-type" {print $2}') ]] ||
  die "the two servers give /api/addresses different types"
head_bytes() { wc -c <"$tmp/$1.head" | tr -d ' '; }

log "throughput: warming up"
for t in ours_api nginx_api ours_index nginx_index; do run_wrk 2 16 2 "${url[$t]}" "warm_$t"; done

declare -A runs=() cpus=() wrkcpu=() ctxs=() trouble=()
for ((round = 1; round <= ROUNDS; round++)); do
  for t in ours_api nginx_api ours_index nginx_index; do
    log "throughput: round $round/$ROUNDS, $t"
    if [[ $t == ours_* ]]; then pids=("$server_pid"); else pids=("${ngx_pids[@]}"); fi
    before=$(cpu_seconds "${pids[@]}")
    ctx_before=$(ctx_switches "${pids[@]}")
    run_wrk "$WRK_THREADS" 64 "$DURATION" "${url[$t]}" "tp_${t}_$round"
    after=$(cpu_seconds "${pids[@]}")
    ctx_after=$(ctx_switches "${pids[@]}")
    r_=$(rps "tp_${t}_$round")
    runs[$t]+="$r_ "
    ctxs[$t]+="$(awk -v a="$ctx_before" -v b="$ctx_after" -v r="$r_" -v d="$DURATION" 'BEGIN {if (r > 0) printf "%.2f", (b - a) / (r * d); else print 0}') "
    wall=$(cat "$tmp/tp_${t}_$round.wall")
    cpus[$t]+="$(awk -v a="$before" -v b="$after" -v d="$wall" 'BEGIN {printf "%.2f", (b - a) / d}') "
    wrkcpu[$t]+="$(awk -v c="$(cat "$tmp/tp_${t}_$round.cpu")" -v d="$wall" 'BEGIN {printf "%.2f", c / d}') "
    tr_=$(wrk_trouble "tp_${t}_$round")
    if [[ -n $tr_ ]]; then trouble[$t]+="round $round: $tr_ "; fi
  done
done
# Where our server's time goes, when perf is installed and allowed (it is optional: not
# in scripts/packages.txt). One more run of /api/addresses under perf record.
profile=""
if command -v perf >/dev/null && perf record -q -o "$tmp/perf.try" -- true >/dev/null 2>&1; then
  log "throughput: profiling ours with perf"
  perf record -q -F 499 --call-graph dwarf,8192 -p "$server_pid" -o "$tmp/perf.data" -- sleep 4 \
    >/dev/null 2>"$tmp/perf.err" &
  perf_pid=$!
  started+=("$perf_pid")
  run_wrk "$WRK_THREADS" 64 5 "${url[ours_api]}" profile_run
  wait "$perf_pid" 2>/dev/null || true
  if [[ -s $tmp/perf.data ]]; then
    profile=$tmp/profile.txt
    {
      echo "self time, top entries:"
      timeout 120 perf report -i "$tmp/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
        grep '%' | grep -v '^#' | head -n 10 | sed 's/  *-  *- *$//' | cut -c1-140 | sed 's/ *$//' || true
      echo ""
      echo "time including callees, for the server's own steps and the kernel's waking and waiting:"
      timeout 120 perf report -i "$tmp/perf.data" --children --sort symbol --stdio -g none 2>/dev/null |
        grep '%' | grep -v '^#' |
        grep -E 'vimbrel::|scheduler::run|\] (__x64_sys_futex|try_to_wake_up|schedule|__x64_sys_epoll_wait|__x64_sys_epoll_ctl|__x64_sys_sendto|__x64_sys_recvfrom|[a-z_]*irq_enable) ' |
        head -n 24 | sed 's/  *-  *- *$//' | cut -c1-140 | sed 's/ *$//' || true
    } >"$profile"
  fi
fi

ngx_workers_n=${#ngx_workers[@]}
stop_pid "${ngx_pids[0]}"
for p in "${ngx_workers[@]}"; do stop_pid "$p"; done
stop_server

declare -A med=()
for t in ours_api nginx_api ours_index nginx_index; do med[$t]=$(median <<<"${runs[$t]}"); done
api_ratio=$(ratio "${med[ours_api]}" "${med[nginx_api]}")
index_ratio=$(ratio "${med[ours_index]}" "${med[nginx_index]}")

out "## Throughput against nginx" ""
out "\`wrk -t$WRK_THREADS -c64 -d${DURATION}s\`, keep-alive, $ROUNDS round(s) alternating ours and nginx" \
    "(ours /api/addresses, nginx /api/addresses, ours /index.html, nginx /index.html), the median of each." \
    "Both give byte-identical bodies (checked with curl first). nginx runs $ngx_workers_n worker processes" \
    "(\`worker_processes auto\`), serves the files with sendfile and an open-file cache, access log off." \
    "CPU is the processors a side kept busy (user + system time / wall time), context switches are the server's" \
    "threads' per request (from /proc/PID/task/*/status); all medians over the rounds." ""
out "| request | ours req/s | nginx req/s | ours / nginx | server CPU (ours / nginx) | wrk CPU (ours / nginx) | context switches per request (ours / nginx) | answer head bytes (ours / nginx) |"
out "|---|---:|---:|---:|---:|---:|---:|---:|"
for pair in api index; do
  path=/api/addresses
  [[ $pair == index ]] && path=/index.html
  r=$api_ratio
  [[ $pair == index ]] && r=$index_ratio
  out "| GET $path | ${med[ours_$pair]} | ${med[nginx_$pair]} | **$r** | $(median <<<"${cpus[ours_$pair]}") / $(median <<<"${cpus[nginx_$pair]}") | $(median <<<"${wrkcpu[ours_$pair]}") / $(median <<<"${wrkcpu[nginx_$pair]}") | $(median <<<"${ctxs[ours_$pair]}") / $(median <<<"${ctxs[nginx_$pair]}") | $(head_bytes "ours_$pair") / $(head_bytes "nginx_$pair") |"
done
out "" "Each run's requests/sec: " ""
for t in ours_api nginx_api ours_index nginx_index; do
  out "- $t: ${runs[$t]% }${trouble[$t]:+ — ${trouble[$t]}}"
done
out ""
if [[ -n $profile ]]; then
  out "Where our server's time goes: \`perf record --call-graph dwarf\` of bench_server over 4 s of one more" \
      "\`wrk -t$WRK_THREADS -c64\` run on /api/addresses ($(rps profile_run) req/s under the profiler)." "" '```'
  cat "$profile" >>"$results"
  out '```' ""
fi

# =====================================================================================
# b. Idle connections
# =====================================================================================
log "idle connections: fresh bench_server, baseline"
start_server
run_wrk 2 8 8 "http://$OUR/api/addresses" idle_without --latency
sleep 1
rss0=$(status_field "$server_pid" VmRSS)
thr0=$(status_field "$server_pid" Threads)
st0=$(stats)

hold_secs=48  # long enough to see threads started under load end (30 s without work)
log "idle connections: holding $IDLE connections for ${hold_secs} s"
"${client[@]}" timeout $((hold_secs + 90)) "$bin/hold_connections" "$OUR" "$IDLE" "$hold_secs" >"$tmp/hold_idle.out" 2>"$tmp/hold_idle.err" &
hold_pid=$!
started+=("$hold_pid")
hold_t0=$SECONDS
for ((i = 0; i < 900; i++)); do
  grep -q '^open ' "$tmp/hold_idle.out" && break
  kill -0 "$hold_pid" 2>/dev/null || break
  sleep 0.1
done
opened=$(awk '/^open / {print $2}' "$tmp/hold_idle.out")
[[ -n $opened ]] || die "hold_connections did not open its connections: $(cat "$tmp/hold_idle.err")"
open_secs=$((SECONDS - hold_t0))
sleep 2
rss1=$(status_field "$server_pid" VmRSS)
thr1=$(status_field "$server_pid" Threads)
st1=$(stats)
run_wrk 2 8 8 "http://$OUR/api/addresses" idle_with --latency
# Threads started under load end after 30 s without work: read again once that has
# passed since the last request, the connections still held.
wrk_end=$SECONDS
while ((SECONDS - wrk_end < 32 && SECONDS - hold_t0 < open_secs + hold_secs - 2)); do sleep 0.5; done
rss2=$(status_field "$server_pid" VmRSS)
thr2=$(status_field "$server_pid" Threads)
st2=$(stats)
late_secs=$((SECONDS - hold_t0))
for ((i = 0; i < 900; i++)); do
  kill -0 "$hold_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$hold_pid" 2>/dev/null && hold_ok=yes || hold_ok=no
held=$(grep '^held ' "$tmp/hold_idle.out" || echo "held ?")
stop_server

rss_added_mb=$(awk -v a="$rss0" -v b="$rss1" 'BEGIN {printf "%.1f", (b - a) / 1024}')
rss_per_conn=$(awk -v a="$rss0" -v b="$rss1" -v n="$opened" 'BEGIN {if (n > 0) printf "%.1f", (b - a) * 1024 / n; else print "n/a"}')
p50_wo=$(pct idle_without 50)
p99_wo=$(pct idle_without 99)
p50_w=$(pct idle_with 50)
p99_w=$(pct idle_with 99)

out "## Idle connections" ""
out "A fresh bench_server, quiet after one \`wrk -t2 -c8 -d8s --latency\` run (which also starts the threads" \
    "that quick requests need). Then \`hold_connections $OUR $IDLE $hold_secs\`: each connection asks for /api/addresses once," \
    "reads the answer and stays open ($opened open after ${open_secs} s; at the end: \"$held\"$([[ $hold_ok == yes ]] || echo ", with failures: $(tr '\n' ' ' <"$tmp/hold_idle.err")"))." \
    "VmRSS and Threads from /proc/PID/status (Threads is every thread of the process); serving threads is the" \
    "server's own count (HttpServer::stats) of the threads that serve connections and handlers. Threads the" \
    "server starts under load end after 30 s without work, so the reading before (1 s after the baseline wrk run)" \
    "may still count some that run started, the reading 2 s after all are open counts those that served the" \
    "connections' first requests, and the last one, 32 s after the last request, is what the idle connections" \
    "themselves hold." ""
out "| moment | VmRSS | Threads | open connections | serving threads |" "|---|---:|---:|---:|---:|"
out "| quiet, before | $((rss0 / 1024)) MB | $thr0 | $(stat_of "$st0" connections) | $(stat_of "$st0" threads) |"
out "| $opened held, 2 s after all open | $((rss1 / 1024)) MB | $thr1 | $(stat_of "$st1" connections) | $(stat_of "$st1" threads) |"
out "| $opened held, ${late_secs} s in, 32 s after the last request | $((rss2 / 1024)) MB | $thr2 | $(stat_of "$st2" connections) | $(stat_of "$st2" threads) |"
out "" "RSS added by the idle connections: **$rss_added_mb MB** ($rss_per_conn bytes each); threads added: **$((thr1 - thr0))** at first, **$((thr2 - thr0))** once quiet again." ""
out "Other requests meanwhile, \`wrk -t2 -c8 -d8s --latency\` on /api/addresses:" ""
out "| | req/s | p50 | p99 |" "|---|---:|---:|---:|"
out "| without idle connections | $(rps idle_without) | $p50_wo ms | $p99_wo ms |"
out "| with $opened idle connections | $(rps idle_with) | $p50_w ms | $p99_w ms |"
for n in idle_without idle_with; do
  tr_=$(wrk_trouble "$n")
  if [[ -n $tr_ ]]; then out "" "$n: $tr_"; fi
done
out ""

# =====================================================================================
# c. Slow handlers
# =====================================================================================
log "slow handlers: fresh bench_server, baseline"
start_server
run_wrk 2 4 10 "http://$OUR/api/addresses" slow_without --latency
thr_before_slow=$(status_field "$server_pid" Threads)
log "slow handlers: $SLOW requests to /bench/slow"
"${client[@]}" timeout 90 "$bin/hold_connections" "$OUR" "$SLOW" 30 /bench/slow >"$tmp/hold_slow.out" 2>"$tmp/hold_slow.err" &
slow_pid=$!
started+=("$slow_pid")
active=0
for ((i = 0; i < 200; i++)); do
  active=$(stat_of "$(stats)" active)
  ((${active:-0} >= SLOW)) && break
  kill -0 "$slow_pid" 2>/dev/null || break
  sleep 0.1
done
((${active:-0} >= SLOW)) || log "slow handlers: only ${active:-0} of $SLOW handlers running"
thr_slow=$(status_field "$server_pid" Threads)
run_wrk 2 4 10 "http://$OUR/api/addresses" slow_with --latency
st_slow=$(stats)
for ((i = 0; i < 600; i++)); do
  kill -0 "$slow_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$slow_pid" 2>/dev/null && slow_ok=yes || slow_ok=no
# The slow handlers have answered and their clients left; the threads that ran them are
# still there (they end after 30 s without work). Quick requests once more, meanwhile.
thr_after=$(status_field "$server_pid" Threads)
run_wrk 2 4 5 "http://$OUR/api/addresses" slow_after --latency
stop_server

sp99_wo=$(pct slow_without 99)
sp99_w=$(pct slow_with 99)
out "## Slow handlers" ""
out "\`hold_connections $OUR $SLOW 30 /bench/slow\`: $SLOW handlers each blocked for 25 s (on a condition variable" \
    "with the request's stop token). With all of them running (${active:-0} active by /bench/stats, $thr_slow server threads;" \
    "still $(stat_of "$st_slow" active) after the wrk run$([[ $slow_ok == yes ]] || echo "; hold_connections reported: $(tr '\n' ' ' <"$tmp/hold_slow.err")"))," \
    "\`wrk -t2 -c4 -d10s --latency\` on /api/addresses, compared with the same run before them, and with a" \
    "5 s run just after they have all answered and their clients left (the threads that ran them end as they" \
    "find their loop with more than two free threads):" ""
out "| | req/s | p50 | p99 | server threads |" "|---|---:|---:|---:|---:|"
out "| without slow handlers | $(rps slow_without) | $(pct slow_without 50) ms | $sp99_wo ms | $thr_before_slow |"
out "| with $SLOW slow handlers | $(rps slow_with) | $(pct slow_with 50) ms | $sp99_w ms | $thr_slow |"
out "| just after they finished | $(rps slow_after) | $(pct slow_after 50) ms | $(pct slow_after 99) ms | $thr_after |"
for n in slow_without slow_with slow_after; do
  tr_=$(wrk_trouble "$n")
  if [[ -n $tr_ ]]; then out "" "$n: $tr_"; fi
done
out ""

# =====================================================================================
# Micro benchmarks
# =====================================================================================
log "micro benchmarks"
one_cpu=${SERVER_CPUS%%-*}
[[ $one_cpu == all ]] && one_cpu=0
timeout 240 taskset -c "$one_cpu" "$bin/micro_bench" --benchmark_min_time=0.2 --benchmark_format=csv \
  >"$tmp/micro.csv" 2>"$tmp/micro.err" || die "micro_bench failed: $(cat "$tmp/micro.err")"
out "## Micro benchmarks" ""
out "\`micro_bench --benchmark_min_time=0.2\` (Google Benchmark), on one processor ($one_cpu)." ""
out "| benchmark | time per call | throughput | note |" "|---|---:|---:|---|"
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message
awk -F',' 'NR > 1 && $1 != "" {
    gsub(/"/, "", $1); gsub(/"/, "", $8)
    t = $4; u = $5
    if (u == "ns" && t >= 10000) { t /= 1000; u = "us" }
    if (u == "us" && t >= 10000) { t /= 1000; u = "ms" }
    tp = ""
    if ($6 != "") tp = sprintf("%.0f MB/s", $6 / 1e6)
    if ($7 != "") tp = (tp == "" ? "" : tp ", ") sprintf("%.2f M items/s", $7 / 1e6)
    note = $8; if ($9 == "true") note = "error: " $10
    printf "| %s | %.0f %s | %s | %s |\n", $1, t, u, tp, note
  }' "$tmp/micro.csv" >>"$results"
if grep -q 'built as DEBUG' "$tmp/micro.err"; then
  out "" "(Google Benchmark warns that its library was built as DEBUG: that is Debian's build of the" \
      "benchmark library and its timing loop; the code timed is our Release build.)"
fi
out ""

# =====================================================================================
# Targets, and the whole file
# =====================================================================================
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
summary=$tmp/summary.md
{
  printf '%s\n' "## Targets" ""
  printf '%s\n' "| target | measured | |" "|---|---:|---|"
  echo "| GET /api/addresses at least 0.5 × nginx | $api_ratio × | $(mark atleast "$api_ratio" 0.5) |"
  echo "| GET /index.html at least 0.5 × nginx | $index_ratio × | $(mark atleast "$index_ratio" 0.5) |"
  echo "| $IDLE idle connections add less than 64 MB | $rss_added_mb MB | $(mark below "$rss_added_mb" 64) |"
  echo "| idle connections hold no threads (threads added, quiet again with them held) | $((thr2 - thr0)) | $(mark test $((thr2 - thr0)) -le 0) |"
  echo "| p99 of quick requests under 20 ms beside $SLOW slow handlers | $sp99_w ms | $(mark below "${sp99_w:-999}" 20) |"
  echo ""
} >"$summary"

doc=$tmp/BENCHMARKS.md
{
  cat <<EOF
# Benchmarks

What the HTTP layer costs, measured with public tools against a well-known reference:
throughput on keep-alive connections next to nginx serving the same bytes, the memory and
threads that thousands of idle connections take, and whether quick requests keep their
latency while hundreds of handlers block. The server measured is \`bench_server\`
(bench/http/bench_server.cpp): the program's real route table with the default serving
options, plus /bench/slow and /bench/stats. The micro benchmarks time the router, request
target parsing and JSON.

Run it with \`make bench\` (it installs wrk, nginx and Google Benchmark if missing, builds
build/bench and runs bench/http/run.sh, about five minutes). It rewrites this file.
Every figure below comes from one run of that script; the numbers move with the machine
and its load, the ratios to nginx much less.

## Machine

- $ncpu processors, $cpu_model; Linux $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC')
- load average $load_start at the start, $load_end at the end (other work on the machine shows here)
- split: $split; wrk runs with $WRK_THREADS threads for throughput, 2 for the latency runs
- the server, quiet and fresh, runs $quiet_threads threads in all ($quiet_serving serving connections and handlers, by its own count)
- descriptor limit $(ulimit -n)

EOF
  cat "$summary" "$results"
} >"$doc"

mkdir -p "$root/docs"
cp "$doc" "$root/docs/BENCHMARKS.md"
cat "$doc"
log "written to docs/BENCHMARKS.md"

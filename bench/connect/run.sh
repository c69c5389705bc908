#!/usr/bin/env bash
# The connect service under load beside a bare SQLite loop. Starts build/src/vimbrel-connect
# on 127.0.0.1 (port 0, read from its log line) in a temporary data folder, checks with
# curl that a made body is accepted, registers RECORDS codes, then alternates, ROUNDS
# times: wrk's registers and finds against the service, and sqlite_anchor's same
# statements on the same schema and pragmas (one thread, and ANCHOR_THREADS threads with a
# connection each). Then the same registers with both data folders on tmpfs, where an
# fsync costs nothing, with a profile of the service (perf, when there is one), and the
# service's memory after MEMORY_RECORDS registrations beside an idle one. Prints a
# markdown section.
#   bench/connect/run.sh BUILD_DIR
# knobs: RECORDS (10000), ROUNDS (3), DURATION (10 s a run), THREADS (4 wrk threads),
#        CONNS (64), ANCHOR_THREADS (4), MEMORY_RECORDS (100000), BODY_ROUNDS (50 register
#        bodies a code), LOAD_LIMIT (900 s at most for one load), PROFILE (1; 0 skips perf),
#        KEEP (a folder to copy the runs' outputs to)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
RECORDS=${RECORDS:-10000}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
THREADS=${THREADS:-4}
CONNS=${CONNS:-64}
ANCHOR_THREADS=${ANCHOR_THREADS:-4}
MEMORY_RECORDS=${MEMORY_RECORDS:-100000}
BODY_ROUNDS=${BODY_ROUNDS:-50}
LOAD_LIMIT=${LOAD_LIMIT:-900}

connect=$build/src/vimbrel-connect
bodies_tool=$build/bench/connect_bodies
anchor=$build/bench/sqlite_anchor
for p in "$connect" "$bodies_tool" "$anchor"; do
  [[ -x $p ]] || { echo "connect/run.sh: $p is missing; ninja -C $build vimbrel-connect connect_bodies sqlite_anchor" >&2; exit 1; }
done
for c in wrk curl python3; do
  command -v "$c" >/dev/null || { echo "connect/run.sh: $c is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done

# The registers' time is the fsync of each commit, so the disk folder must be a disk:
# mktemp's folder unless that is tmpfs, then one beside the build.
work=$(mktemp -d "${TMPDIR:-/tmp}/vimbrel-connect-bench.XXXXXX")
if [[ $(stat -f -c %T "$work") == tmpfs ]]; then
  rmdir "$work"
  work=$(mktemp -d "$build/connect-bench.XXXXXX")
fi
shm=$(mktemp -d /dev/shm/vimbrel-connect-bench.XXXXXX)
svc_pid=""
wrk_pid=""
cleanup() {
  # KEEP=DIR keeps the runs' outputs (for report.py alone: python3 report.py DIR ...).
  [[ -n ${KEEP:-} && -n ${out:-} ]] && mkdir -p "$KEEP" && cp -r "$out/." "$KEEP/" 2>/dev/null || true
  [[ -n $wrk_pid ]] && kill -KILL "$wrk_pid" 2>/dev/null || true
  [[ -n $svc_pid ]] && kill -KILL "$svc_pid" 2>/dev/null || true
  [[ -n ${profile_child:-} ]] && kill -KILL "$profile_child" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$shm"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
out=$work/out
mkdir -p "$out"
note() { echo "connect/run.sh: $*" >&2; }
die() { note "$*"; exit 1; }

load_before=$(uptime | sed 's/.*load average: //')
when=$(date -u '+%Y-%m-%d %H:%M UTC')

# ---- the service ----

# Starts the service on DATA (log LOG); sets svc_pid and port.
start_service() {
  local data=$1 log=$2
  mkdir -p "$data"
  "$connect" -data "$data" -addr 127.0.0.1:0 -window 86400 -limit-register 1000000 -limit-lookup 1000000 \
    -limit-report 1000000 2>"$log" &
  svc_pid=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$log" | head -1)
    [[ -n $port ]] && return 0
    kill -0 "$svc_pid" 2>/dev/null || die "the service did not start: $(cat "$log")"
    sleep 0.1
  done
  die "the service did not say where it listens within 20 s"
}

stop_service() {
  [[ -z $svc_pid ]] && return 0
  kill -TERM "$svc_pid" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$svc_pid" 2>/dev/null || true
  wait "$svc_pid" 2>/dev/null || true
  svc_pid=""
}

# The per-address limits hold at most 1,000,000 requests a minute (the flags' ceiling),
# fewer than a 10 s find run can ask at full speed after others: every measured run
# starts a fresh process on the same data folder, with full buckets.
restart_service() {
  local data=$1 log=$2
  stop_service
  start_service "$data" "$log"
}

# CPU seconds the process has used (user + system).
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{printf "%.3f", ($14 + $15) / t}' "/proc/$1/stat"; }
# "VmRSS VmHWM" in kB.
mem_of() { awk '/^VmRSS:/ {r=$2} /^VmHWM:/ {h=$2} END {print r, h}' "/proc/$1/status"; }

# One timed wrk run: OUT_NAME SCRIPT ARGS... (the service's CPU beside it in OUT_NAME.cpu).
wrk_run() {
  local name=$1 script=$2
  shift 2
  local c0 c1 t0 t1
  c0=$(cpu_of "$svc_pid")
  t0=$(date +%s.%N)
  timeout -k 5 $((DURATION + 60)) wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency -s "$here/$script" \
    "http://127.0.0.1:$port" -- "$@" >"$out/$name.txt" 2>&1 || die "wrk failed: $(cat "$out/$name.txt")"
  t1=$(date +%s.%N)
  c1=$(cpu_of "$svc_pid")
  echo "$c0 $c1 $t0 $t1" >"$out/$name.cpu"
}

# Every body of PREFIX-i.txt sent once (state in STATE): waits for each thread's .done
# mark, then stops wrk. Prints the seconds it took.
load_bodies() {
  local name=$1 prefix=$2 state=$3 t0 t1
  rm -f "$state"/*.done
  t0=$(date +%s.%N)
  wrk -t"$THREADS" -c"$CONNS" -d"${LOAD_LIMIT}s" -s "$here/register.lua" "http://127.0.0.1:$port" -- \
    "$prefix" "$state" >"$out/$name.txt" 2>&1 &
  wrk_pid=$!
  local n=0
  for _ in $(seq $((LOAD_LIMIT * 10))); do
    n=$(find "$state" -name "$(basename "$prefix")-*.done" | wc -l)
    [[ $n -ge $THREADS ]] && break
    kill -0 "$wrk_pid" 2>/dev/null || break
    sleep 0.1
  done
  t1=$(date +%s.%N)
  kill -INT "$wrk_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$wrk_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$wrk_pid" 2>/dev/null || true
  wait "$wrk_pid" 2>/dev/null || true
  wrk_pid=""
  [[ $n -ge $THREADS ]] || die "the load $name did not finish within $LOAD_LIMIT s: $(tail -3 "$out/$name.txt")"
  echo "$t0 $t1" >"$out/$name.time"
}

# One body checked with curl: accepted (200), refused when sent again (400), then found
# (200, the address it sealed). Its line is marked sent for the load that follows.
check_one() {
  local name=$1 bodies=$2 state=$3 code first a b f
  first=$(head -1 "$bodies/load-0.txt")
  code=$(head -1 "$bodies/find-0.txt")
  a=$(curl -sS -m 10 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data-binary "$first" \
    "http://127.0.0.1:$port/v1/register")
  b=$(curl -sS -m 10 -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data-binary "$first" \
    "http://127.0.0.1:$port/v1/register")
  f=$(curl -sS -m 10 -H 'Content-Type: application/json' --data-binary "$code" "http://127.0.0.1:$port/v1/find")
  [[ $a == 200 && $b == 400 && $f == *'"address":"https://'* ]] ||
    die "curl check of $name: register $a, again $b, find $f"
  echo "register $a, the same body again $b, its find 200 ($f)" >"$out/$name-curl.txt"
  echo $((${#first} + 1)) >"$state/load-0.pos"
}

# ---- the bodies ----

ts=$(date +%s)
mkdir -p "$work/bodies" "$work/mem-bodies"
"$bodies_tool" "$work/bodies" "$RECORDS" "$BODY_ROUNDS" "$THREADS" "$ts" >"$out/bodies.json"
"$bodies_tool" "$work/mem-bodies" "$MEMORY_RECORDS" 0 "$THREADS" "$ts" >"$out/mem-bodies.json"

# ---- on disk: registers and finds against the anchor ----

disk=$work/disk
mkdir -p "$disk/state" "$disk/anchor"
note "disk: loading $RECORDS records"
start_service "$disk/data" "$out/disk-service.log"
check_one disk "$work/bodies" "$disk/state"
load_bodies disk-load "$work/bodies/load" "$disk/state"
mem_of "$svc_pid" >"$out/disk-loaded.mem"
for r in $(seq "$ROUNDS"); do
  note "disk: round $r of $ROUNDS"
  restart_service "$disk/data" "$out/disk-service.log"
  wrk_run "svc-register-disk-$r" register.lua "$work/bodies/register" "$disk/state"
  "$anchor" "$disk/anchor/anchor.db" register "$RECORDS" 1 "$DURATION" >"$out/anchor-register-disk-$r-1.json" || die "sqlite_anchor failed"
  "$anchor" "$disk/anchor/anchor.db" register "$RECORDS" "$ANCHOR_THREADS" "$DURATION" \
    >"$out/anchor-register-disk-$r-$ANCHOR_THREADS.json" || die "sqlite_anchor failed"
  restart_service "$disk/data" "$out/disk-service.log"
  wrk_run "svc-find-disk-$r" find.lua "$work/bodies/find"
  "$anchor" "$disk/anchor/anchor.db" find "$RECORDS" 1 "$DURATION" >"$out/anchor-find-disk-$r-1.json" || die "sqlite_anchor failed"
  "$anchor" "$disk/anchor/anchor.db" find "$RECORDS" "$ANCHOR_THREADS" "$DURATION" \
    >"$out/anchor-find-disk-$r-$ANCHOR_THREADS.json" || die "sqlite_anchor failed"
done
mem_of "$svc_pid" >"$out/disk-after.mem"
stop_service

# ---- on tmpfs: the registers without the cost of an fsync ----

tmp=$shm/tmpfs
mkdir -p "$tmp/state" "$tmp/anchor"
note "tmpfs: loading $RECORDS records"
start_service "$tmp/data" "$out/tmpfs-service.log"
check_one tmpfs "$work/bodies" "$tmp/state"
load_bodies tmpfs-load "$work/bodies/load" "$tmp/state"
for r in $(seq "$ROUNDS"); do
  note "tmpfs: round $r of $ROUNDS"
  restart_service "$tmp/data" "$out/tmpfs-service.log"
  wrk_run "svc-register-tmpfs-$r" register.lua "$work/bodies/register" "$tmp/state"
  "$anchor" "$tmp/anchor/anchor.db" register "$RECORDS" 1 "$DURATION" >"$out/anchor-register-tmpfs-$r-1.json" || die "sqlite_anchor failed"
done
stop_service

# Where the service's time goes: one more register run and one find run under
# `perf record -e cpu-clock -g` (PROFILE=0 or no perf skips it).
profile_child=""
profile_run() {
  local name=$1 script=$2
  shift 2
  perf record -q -e cpu-clock -g -o "$work/$name.perf" -- "$connect" -data "$tmp/data" -addr 127.0.0.1:0 \
    -window 86400 -limit-register 1000000 -limit-lookup 1000000 -limit-report 1000000 2>"$out/$name.log" &
  svc_pid=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$out/$name.log" | head -1)
    [[ -n $port ]] && break
    sleep 0.1
  done
  profile_child=$(pgrep -P "$svc_pid" | head -1 || true)
  [[ -n $port && -n $profile_child ]] || die "the service under perf did not start: $(cat "$out/$name.log")"
  timeout -k 5 60 wrk -t"$THREADS" -c"$CONNS" -d5s -s "$here/$script" "http://127.0.0.1:$port" -- "$@" \
    >"$out/$name.txt" 2>&1 || die "wrk failed under perf"
  kill -TERM "$profile_child" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_service
  profile_child=""
  {
    echo "self time by library:"
    perf report -i "$work/$name.perf" --no-children --sort dso -g none 2>/dev/null | grep '%' | grep -v '^#' | head -8 || true
    echo
    echo "self time, top entries:"
    perf report -i "$work/$name.perf" --no-children --sort dso,symbol -g none 2>/dev/null | grep '%' | grep -v '^#' |
      head -10 || true
    echo
    echo "time including callees: the handlers, waiting for and waking from locks, threads started and ended:"
    perf report -i "$work/$name.perf" --children --sort symbol -g none 2>/dev/null | grep '%' | grep -v '^#' |
      grep -E 'Connection::runHandler|__x64_sys_futex|__lll_lock_wait|clone3|__munmap' | head -6 || true
  } | cut -c1-110 | sed 's/ *$//' >"$out/$name.top"
}
if [[ ${PROFILE:-1} != 0 ]] && command -v perf >/dev/null; then
  note "tmpfs: profiles"
  profile_run profile-register register.lua "$work/bodies/register" "$tmp/state"
  profile_run profile-find find.lua "$work/bodies/find"
fi
rm -rf "$tmp"

# ---- memory: idle, then after MEMORY_RECORDS registrations ----

mem=$shm/mem
mkdir -p "$mem/state"
note "memory: loading $MEMORY_RECORDS records"
start_service "$mem/data" "$out/mem-service.log"
sleep 1
mem_of "$svc_pid" >"$out/mem-idle.mem"
check_one mem "$work/mem-bodies" "$mem/state"
load_bodies mem-load "$work/mem-bodies/load" "$mem/state"
sleep 1
mem_of "$svc_pid" >"$out/mem-loaded.mem"
stat -c %s "$mem/data/connect.db" "$mem/data/connect.db-wal" 2>/dev/null | paste -sd" " >"$out/mem-data.bytes" || true
stop_service

load_after=$(uptime | sed 's/.*load average: //')
python3 "$here/report.py" "$out" "$when" "$load_before" "$load_after" "$RECORDS" "$ROUNDS" "$DURATION" "$THREADS" \
  "$CONNS" "$ANCHOR_THREADS" "$MEMORY_RECORDS" "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
  "$(uname -r)" "$(stat -f -c %T "$work")"

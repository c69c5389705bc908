#!/usr/bin/env bash
# The video file route beside nginx, in one run: both serve the same 1 GiB file of random
# bytes (made once in /tmp and kept for later runs), round after round (interleaved, the
# order swapped every round), on the same processors (wrk on the first half, the servers
# on the second, as bench/http/engine.sh splits them):
#  - whole-file reads by 1, 4 and 16 clients at once (throughput);
#  - random 1 MiB ranges by 64 clients at once (throughput and p99);
#  - the CPU seconds each server spent per GiB it sent (from /proc/<pid>/stat; nginx's
#    master and workers together).
# Prints a markdown report; writes nothing else.
#
#   bench/playback/file.sh [BUILD_DIR]      (build/release by default, -DVIMBREL_BENCH=ON)
#
# Knobs: ROUNDS (3), DURATION (seconds per wrk run, 8), BIG (the file, kept between runs),
# BEFORE (another build's bench/file_server, measured as "before" in the same rounds).
# Everything goes to 127.0.0.1; every process started here is ended by its id.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
server_bin=$build/bench/file_server
[[ -x $server_bin ]] || { echo "file.sh: $server_bin is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
for p in wrk curl taskset /usr/sbin/nginx; do
  command -v "$p" >/dev/null || { echo "file.sh: $p is missing" >&2; exit 1; }
done
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-8}
BIG=${BIG:-/tmp/vimbrel-file-bench-1g.bin}
SIZE=$((1 << 30))
NGX=127.0.0.1:18693
ncpu=$(nproc)
nclient=$((ncpu / 2))
client=(taskset -c "0-$((nclient - 1))")
serverside=(taskset -c "$nclient-$((ncpu - 1))")
tick=$(getconf CLK_TCK)

tmp=$(mktemp -d /tmp/vimbrel-filebench.XXXXXX)
chmod 755 "$tmp"
started=()
# shellcheck source=bench/http/common.sh
source "$root/bench/http/common.sh"
DIGITS=1
trap cleanup EXIT
trap 'exit 130' INT TERM
die() { echo "file.sh: $*" >&2; exit 1; }

# Real bytes, not a sparse file: both servers read the same pages.
if [[ ! -f $BIG || $(stat -c %s "$BIG") != "$SIZE" ]]; then
  head -c "$SIZE" /dev/urandom >"$BIG.part"
  mv "$BIG.part" "$BIG"
fi
chmod a+r "$BIG"
cat "$BIG" >/dev/null  # in the page cache before either server reads it

# ---- the servers ----
mkdir -p "$tmp/www" "$tmp/nginx"
names=(vimbrel)
declare -A bins=([vimbrel]="$server_bin") url=() pids=()
if [[ -n ${BEFORE:-} ]]; then
  [[ -x $BEFORE ]] || die "$BEFORE is not a program"
  names+=(before)
  bins[before]=$BEFORE
fi
for s in "${names[@]}"; do
  mkdir -p "$tmp/data-$s"
  "${serverside[@]}" "${bins[$s]}" "$tmp/data-$s" "$BIG" >"$tmp/$s.out" 2>"$tmp/$s.err" &
  pids[$s]=$!
  started+=("$!")
  for ((i = 0; i < 200; i++)); do
    [[ -s $tmp/$s.out ]] && break
    sleep 0.05
  done
  read -r addr id <"$tmp/$s.out" || die "file_server did not start: $(cat "$tmp/$s.err")"
  url[$s]="http://$addr/api/media/$id/file"
done
ln "$BIG" "$tmp/www/big.mkv" 2>/dev/null || ln -s "$BIG" "$tmp/www/big.mkv"
nginx_conf "$tmp" "$NGX" '    location / { types { video/x-matroska mkv; } }'
"${serverside[@]}" /usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >/dev/null 2>&1 &
master=$!
started+=("$master")
for ((i = 0; i < 100; i++)); do
  curl -s -m 1 -o /dev/null -r 0-0 "http://$NGX/big.mkv" && break
  sleep 0.05
done
mapfile -t workers < <(pgrep -P "$master" || true)
((${#workers[@]} > 0)) || die "nginx started no workers"
started+=("${workers[@]}")

names+=(nginx)
url[nginx]="http://$NGX/big.mkv"
pids[nginx]="$master ${workers[*]}"
for s in "${names[@]}"; do
  got=$(curl -s -m 10 -r 1000-1999 "${url[$s]}" | cksum)
  [[ $got == $(tail -c +1001 "$BIG" | head -c 1000 | cksum) ]] || die "$s does not serve the file's bytes"
done

# Random 1 MiB ranges, a new one for every request.
cat >"$tmp/ranges.lua" <<LUA
local size, span = $SIZE, 1048576
init = function() math.randomseed(os.time() + math.floor(os.clock() * 1e6)) end
request = function()
  local at = math.random(0, size - span)
  return wrk.format("GET", nil, {["Range"] = "bytes=" .. at .. "-" .. (at + span - 1)})
end
LUA

# CPU ticks of a list of pids (user + system).
ticks() {
  local sum=0 p f
  for p in "$@"; do
    f=$(sed -E 's/^.*\) //' "/proc/$p/stat" 2>/dev/null) || continue
    set -- $f
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}
# Bytes wrk read in a run ("..., 12.05GB read"; its units are powers of 1024).
bytes_read() {
  awk '/requests in/ { v = $NF == "read" ? $(NF - 1) : $NF; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Z]+$/, "", v)
        m = u == "KB" ? 1024 : u == "MB" ? 1048576 : u == "GB" ? 1073741824 : u == "TB" ? 1099511627776 : 1
        printf "%.0f", v * m; exit }' "$tmp/$1.wrk"
}

# run SERVER CASE CLIENTS [lua]: one wrk run; keeps MiB/s, p99 (ms) and CPU s/GiB.
declare -A mibs=() p99=() cpu=() trouble=()
run() {
  local s=$1 k=$2 c=$3 script=${4:-} t before after b
  t=$((c < 4 ? c : 4))
  before=$(ticks ${pids[$s]})
  "${client[@]}" wrk -t"$t" -c"$c" -d"${DURATION}s" --timeout 60s --latency ${script:+-s "$script"} "${url[$s]}" \
    >"$tmp/$s-$k.wrk" 2>&1 || echo "wrk failed" >>"$tmp/$s-$k.wrk"
  after=$(ticks ${pids[$s]})
  b=$(bytes_read "$s-$k")
  mibs[$s-$k]+=" $(awk -v b="$b" -v d="$DURATION" 'BEGIN {printf "%.1f", b / 1048576 / d}')"
  p99[$s-$k]+=" $(pct "$s-$k" 99)"
  cpu[$s-$k]+=" $(awk -v t=$((after - before)) -v hz="$tick" -v b="$b" 'BEGIN {if (b > 0) printf "%.3f", t / hz / (b / 1073741824); else print 0}')"
  local bad
  bad=$(wrk_trouble "$s-$k")
  [[ -z $bad ]] || trouble[$s-$k]="$bad"
}

cases=(whole1 whole4 whole16 ranges64)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 0; r < ROUNDS; r++)); do
  # The order turns every round, so that no server always follows the same one.
  order=("${names[@]:r % ${#names[@]}}" "${names[@]:0:r % ${#names[@]}}")
  for s in "${order[@]}"; do
    run "$s" whole1 1
    run "$s" whole4 4
    run "$s" whole16 16
    run "$s" ranges64 64 "$tmp/ranges.lua"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

others=("${names[@]:1}")  # beside vimbrel: before (when given), nginx
head="| case |"
rule="|---|"
for s in "${names[@]}"; do head+=" $s MiB/s |"; rule+="---|"; done
for s in "${others[@]}"; do head+=" ÷ $s |"; rule+="---|"; done
for s in "${names[@]}"; do head+=" $s p99 ms |"; rule+="---|"; done
for s in "${others[@]}"; do head+=" ÷ $s |"; rule+="---|"; done
for s in "${names[@]}"; do head+=" $s CPU s/GiB |"; rule+="---|"; done
echo "$head"
echo "$rule"
for k in "${cases[@]}"; do
  case $k in
    whole*) line="| whole file, ${k#whole} at once |" ;;
    ranges64) line="| random 1 MiB ranges, 64 at once |" ;;
  esac
  declare -A mm=() pp=()
  for s in "${names[@]}"; do mm[$s]=$(median <<<"${mibs[$s-$k]}"); line+=" ${mm[$s]} |"; done
  for s in "${others[@]}"; do line+=" $(ratio "${mm[vimbrel]}" "${mm[$s]}") |"; done
  for s in "${names[@]}"; do
    pp[$s]=–
    [[ $k == ranges64 ]] && pp[$s]=$(DIGITS=2 median <<<"${p99[$s-$k]}")
    line+=" ${pp[$s]} |"
  done
  for s in "${others[@]}"; do
    if [[ $k == ranges64 ]]; then line+=" $(ratio "${pp[vimbrel]}" "${pp[$s]}") |"; else line+=" – |"; fi
  done
  for s in "${names[@]}"; do line+=" $(DIGITS=3 median <<<"${cpu[$s-$k]}") |"; done
  echo "$line"
done
echo
echo "Medians of $ROUNDS interleaved rounds of ${DURATION} s each; wrk on processors 0-$((nclient - 1)), the servers on $nclient-$((ncpu - 1)); load average $load_before before, $load_after after."
for key in "${!trouble[@]}"; do echo "- $key: ${trouble[$key]}"; done

#!/usr/bin/env bash
# Guests held to speed limits, through the file route behind the request guard: devices
# held to 300, 2,000 and 20,000 kbit/s each download the same file for DURATION seconds,
# alone and beside a paired device without a limit that downloads the file over and over
# at the same time; the unlimited device also runs alone, and the server once with
# nothing asked. Per run the server's CPU time (from /proc/<pid>/stat) is read, so the
# cost of a limited stream shows beside an unlimited one and beside none (and the run of
# both at once, per GiB of both). The server and every client run in a network namespace made here, on
# an address that is not a loopback one (the guard never looks a loopback caller up).
# Prints a markdown report; writes nothing else.
#
#   bench/shares/guest_speed.sh [BUILD_DIR]   (build/release by default, -DVIMBREL_BENCH=ON; needs root)
#
# Knobs: DURATION (seconds a run, 20), RATES (the limits, "300 2000 20000"), BIG (the file,
# kept between runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
bin=$build/bench/guest_server
[[ -x $bin ]] || { echo "guest_speed.sh: $bin is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
for p in curl ip awk; do command -v "$p" >/dev/null || { echo "guest_speed.sh: $p is missing" >&2; exit 1; }; done
DURATION=${DURATION:-20}
BIG=${BIG:-/tmp/vimbrel-guest-bench-512m.bin}
SIZE=$((512 << 20))
IP=10.213.77.1
tick=$(getconf CLK_TCK)

tmp=$(mktemp -d /tmp/vimbrel-guestbench.XXXXXX)
ns=vimbrel-guests-$$
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ ! -f $BIG || $(stat -c %s "$BIG") != "$SIZE" ]]; then
  head -c "$SIZE" /dev/urandom >"$BIG.part"
  mv "$BIG.part" "$BIG"
fi
cat "$BIG" >/dev/null

ip netns add "$ns"
ip -n "$ns" link set lo up
# A veth pair kept inside the namespace only holds the address: traffic to it stays local.
ip -n "$ns" link add v0 type veth peer name v1
ip -n "$ns" addr add "$IP/24" dev v0
ip -n "$ns" link set v0 up
ip -n "$ns" link set v1 up
inside() { ip netns exec "$ns" "$@"; }

# Started by `ip netns exec` itself (it becomes the program), so $! is the server's pid.
ip netns exec "$ns" "$bin" "$tmp/data" "$BIG" "$IP" >"$tmp/server.out" 2>"$tmp/server.err" &
pid=$!
for ((i = 0; i < 200; i++)); do
  [[ -s $tmp/server.out ]] && break
  sleep 0.05
done
read -r addr id t300 t2000 t20000 tplain <"$tmp/server.out" || { cat "$tmp/server.err" >&2; exit 1; }
url="http://$addr/api/media/$id/file"
declare -A token=([300]=$t300 [2000]=$t2000 [20000]=$t20000)

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
now() { date +%s.%N; }

# guest TOKEN: one download of DURATION seconds; "<bytes> <seconds>".
guest() {
  inside curl -s -o /dev/null --max-time "$DURATION" -H "X-Vimbrel-Device: $1" \
    -w '%{size_download} %{time_total}\n' "$url" || true
}
# unlimited: downloads the file again and again for DURATION seconds; "<bytes> <seconds>".
unlimited() {
  local start left bytes=0 got
  start=$(now)
  while :; do
    left=$(awk -v s="$start" -v n="$(now)" -v d="$DURATION" 'BEGIN {printf "%.3f", s + d - n}')
    awk -v l="$left" 'BEGIN {exit !(l > 0.05)}' || break
    got=$(inside curl -s -o /dev/null --max-time "$left" -H "X-Vimbrel-Device: $tplain" \
      -w '%{size_download}' "$url" || true)
    bytes=$((bytes + ${got:-0}))
  done
  echo "$bytes $(awk -v s="$start" -v n="$(now)" 'BEGIN {printf "%.3f", n - s}')"
}
mbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.1f", b * 8 / s / 1e6}'; }
kbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.1f", b * 8 / s / 1e3}'; }
off() { awk -v b="$1" -v s="$2" -v r="$3" 'BEGIN {printf "%+.2f %%", (b * 8 / s / 1e3 - r) / r * 100}'; }
# CPU seconds of the server per GiB sent, and its CPU milliseconds per second.
cost() { awk -v t="$1" -v b="$2" -v s="$3" -v k="$tick" 'BEGIN {printf "%.2f s/GiB, %.0f ms/s", t / k / (b / 1073741824), t / k * 1000 / s}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
rows=()
for rate in ${RATES:-300 2000 20000}; do
  # Nothing asked: what the server spends by itself.
  c0=$(cpu); sleep "$DURATION"; c1=$(cpu)
  idle=$(awk -v t=$((c1 - c0)) -v k="$tick" -v s="$DURATION" 'BEGIN {printf "%.0f", t / k * 1000 / s}')
  # The unlimited device alone.
  c0=$(cpu); read -r ub us < <(unlimited); c1=$(cpu)
  alone_cost=$(cost $((c1 - c0)) "$ub" "$us")
  # The guest alone.
  c0=$(cpu); read -r gb gs < <(guest "${token[$rate]}"); c1=$(cpu)
  guest_cost=$(cost $((c1 - c0)) "$gb" "$gs")
  guest_alone="$(kbps "$gb" "$gs") ($(off "$gb" "$gs" "$rate"))"
  # The guest beside the unlimited device; the CPU is that of both answers together.
  c0=$(cpu)
  guest "${token[$rate]}" >"$tmp/beside" &
  gp=$!
  read -r bb bs < <(unlimited)
  wait "$gp"
  c1=$(cpu)
  read -r gb2 gs2 <"$tmp/beside"
  both_cost=$(cost $((c1 - c0)) $((bb + gb2)) "$bs")
  rows+=("| $rate | $idle ms/s | $guest_alone | $(kbps "$gb2" "$gs2") ($(off "$gb2" "$gs2" "$rate")) | $(mbps "$ub" "$us") | $(mbps "$bb" "$bs") | $guest_cost | $alone_cost | $both_cost |")
  echo "load average after the $rate kbit/s runs: $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo
echo "Each run $DURATION s; the file is $((SIZE >> 20)) MiB, read from the page cache."
echo
echo "| limit (kbit/s) | server CPU, idle | guest alone: kbit/s (off by) | guest beside the unlimited device | unlimited alone (Mbit/s) | unlimited beside the guest (Mbit/s) | server CPU, guest alone | server CPU, unlimited alone | server CPU, both at once |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"

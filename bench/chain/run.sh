#!/usr/bin/env bash
# What the front costs per request: requests per second for one request through the bare
# route table and through the whole front (guard with a token lookup, compression,
# shield), served by one process, measured in alternating rounds in one run. Prints a
# markdown section. Needs root (a network namespace of its own, so that the caller is
# not on the loopback and its token is looked up); without it, says so and prints nothing.
#
#   bench/chain/run.sh BUILD_DIR      knobs: ROUNDS (3), DURATION (seconds per run, 5)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null; then
  echo "chain/run.sh: needs root and iproute2 for a network namespace; skipped" >&2
  exit 0
fi
ns=vbbench$$
addr=10.213.9.1
tmp=$(mktemp -d /tmp/vimbrel-chain.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" addr add "$addr/32" dev lo

ip netns exec "$ns" "$build/bench/chain_server" "$addr" >"$tmp/out" &
pid=$!
for _ in $(seq 50); do [[ -s $tmp/out ]] && break; sleep 0.1; done
read -r bare front token <"$tmp/out" || { echo "chain/run.sh: the server did not start" >&2; exit 1; }

ncpu=$(nproc)
threads=$(((ncpu + 1) / 2))
rps() {  # address: requests per second of one wrk run
  ip netns exec "$ns" wrk -t"$threads" -c64 -d"${DURATION}s" \
    -H "Host: $1" -H "Accept-Encoding: gzip" -H "X-Vimbrel-Device: $token" \
    "http://$1/api/addresses" | awk '/Requests\/sec/ {print $2}'
}
rps "$bare" >/dev/null  # warm-up
bare_runs=() front_runs=()
for ((i = 0; i < ROUNDS; i++)); do
  bare_runs+=("$(rps "$bare")")
  front_runs+=("$(rps "$front")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mb=$(median "${bare_runs[@]}")
mf=$(median "${front_runs[@]}")
ratio=$(awk -v f="$mf" -v b="$mb" 'BEGIN {printf "%.2f", f / b}')
cost=$(awk -v f="$mf" -v b="$mb" 'BEGIN {printf "%.0f", (1 - f / b) * 100}')

echo
echo "## The front's cost"
echo
echo "GET /api/addresses with a paired device's token and \`Accept-Encoding: gzip\`, from an"
echo "address that is not the loopback's (a namespace of its own), so the guard looks the"
echo "token up (two SHA-256 and a map lookup) and the JSON answer is compressed; the same"
echo "process serves the bare route table on a second port (\`bench/chain/run.sh\`, wrk, $threads"
echo "threads, 64 connections, $ROUNDS alternating rounds of ${DURATION} s, medians)."
echo
echo "| served through | requests/s | ratio to bare |"
echo "|---|---|---|"
echo "| the bare route table | $mb | 1.00 |"
echo "| guard, gzip, shield, limits | $mf | $ratio |"
echo
echo "The whole front costs ${cost}% of the bare table's rate (target: under 25%)."

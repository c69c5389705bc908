# shellcheck shell=bash disable=SC2154  # tmp is set by the sourcing script
# Sourced by the HTTP benchmark scripts (run.sh, slow_bodies.sh): their messages, the
# processes they start and the end of those, and the readings of wrk's output. The script
# sets `tmp`, its scratch folder, before it starts anything; every pid it starts goes into
# `started`, and all are ended by their id, in reverse order, on the way out with the
# folder removed.

log() { echo "${0##*/}: $*" >&2; }
die() {
  log "$*"
  exit 1
}

started=()

stop_pid() {  # pid: TERM, up to 5 s to go, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Requests/sec of the wrk run NAME ($tmp/NAME.wrk).
rps() { awk '/^Requests\/sec:/ {print $2}' "$tmp/$1.wrk"; }

# pct NAME P [DIGITS]: the P% line of wrk --latency, in milliseconds with DIGITS decimals (2).
pct() {
  awk -v want="$2%" -v fmt="%.${3:-2}f" '$1 == want {
      v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000
      printf fmt, v; exit }' "$tmp/$1.wrk"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }

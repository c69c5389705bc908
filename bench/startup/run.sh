#!/usr/bin/env bash
# Start-up time, from exec to the "Vimbrel is running at" line: with an empty data folder
# (made anew for each run), with one that holds an earlier run's files, and with a library
# index of ITEMS items (a fresh copy of a data folder made once), each of those runs right
# after nginx's start (from exec to its port taking a connection) as the anchor. BEFORE,
# the path of another build's program, is timed beside it in the same rounds. Prints a
# markdown section. Usage: bench/startup/run.sh BUILD_DIR [RUNS]   knobs: ITEMS (10000), BEFORE
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-21}
prog=$build/src/vimbrel
tool=$build/bench/time_to_running
tmp=$(mktemp -d /tmp/vimbrel-startup.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent VIMBREL_BROWSER=/bin/true
mkdir -p "$HOME"

empty=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$tmp/empty"
  empty+=("$("$tool" "$prog" "$tmp/empty" 1 | awk '{print $4}')")
done
median_empty=$(printf '%s\n' "${empty[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
min_empty=$(printf '%s\n' "${empty[@]}" | sort -n | head -1)
max_empty=$(printf '%s\n' "${empty[@]}" | sort -n | tail -1)
"$tool" "$prog" "$tmp/used" 1 >/dev/null  # leaves config, log and cache folders behind
used=$("$tool" "$prog" "$tmp/used" "$runs")

echo "## Start-up"
echo
echo "From exec to the \"Vimbrel is running at\" line (\`bench/startup/run.sh\`, $runs runs each)."
echo
echo "| data folder | median | min | max | target |"
echo "|---|---:|---:|---:|---|"
echo "| empty (made anew each run) | ${median_empty} ms | ${min_empty} ms | ${max_empty} ms | under 150 ms: $(awk -v m="$median_empty" 'BEGIN {print (m < 150) ? "pass" : "FAIL"}') |"
echo "| used (an earlier run's files) | $(echo "$used" | awk '{print $4}') ms | $(echo "$used" | awk '{print $7}') ms | $(echo "$used" | awk '{print $10}') ms | |"

# ---- With a library index, beside nginx ----
items=${ITEMS:-10000}
"$build/bench/make_library" "$tmp/template" "$tmp/media" "$items"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$tmp/nginx" "$tmp/www"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server { listen 127.0.0.1:$port; root $tmp/www; }
}
CONF
withIndex() {  # PROGRAM: one start over a fresh copy of the data folder
  rm -rf "$tmp/indexed"
  cp -r "$tmp/template" "$tmp/indexed"
  "$tool" "$1" "$tmp/indexed" 1 | awk '{print $4}'
}
after=() before=() anchor=()
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 0; i < runs; i++)); do
  anchor+=("$("$tool" -listen "$port" 1 "$(command -v nginx)" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" | awk '{print $4}')")
  after+=("$(withIndex "$prog")")
  if [[ -n ${BEFORE:-} ]]; then before+=("$(withIndex "$BEFORE")"); fi
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
lo() { printf '%s\n' "$@" | sort -n | head -1; }
hi() { printf '%s\n' "$@" | sort -n | tail -1; }
m_after=$(med "${after[@]}")
echo "| a library index of $items items ($(du -h "$tmp/template/library.v2.json" | cut -f1)), a fresh copy each run | ${m_after} ms | $(lo "${after[@]}") ms | $(hi "${after[@]}") ms | under 50 ms: $(awk -v m="$m_after" 'BEGIN {print (m < 50) ? "pass" : "FAIL"}') |"
if [[ -n ${BEFORE:-} ]]; then
  echo "| the same, the build before ($BEFORE) | $(med "${before[@]}") ms | $(lo "${before[@]}") ms | $(hi "${before[@]}") ms | |"
fi
echo "| anchor: nginx, from exec to its port taking a connection | $(med "${anchor[@]}") ms | $(lo "${anchor[@]}") ms | $(hi "${anchor[@]}") ms | |"
echo
echo "The index rows and nginx alternate, one start each per round; load average $load_start at the start, $load_end at the end."

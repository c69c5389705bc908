# Shell pieces the HTTP benchmark scripts share (sourced, not run): ending the processes a
# script started, reading wrk's report, and the nginx that serves the same bytes.
# A script sets `tmp` (its scratch folder), `client` and DURATION (for run_wrk) and `started` (the pids it started, ended in
# reverse order on the way out) before it calls cleanup; DIGITS (2) is the decimals of
# pct and median.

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

# run_wrk THREADS CONNS URL NAME: one wrk run of DURATION seconds on the client's
# processors (`client`), its report in $tmp/NAME.wrk (a failure noted at its end).
run_wrk() {
  "${client[@]}" timeout $((DURATION + 60)) wrk -t"$1" -c"$2" -d"${DURATION}s" --timeout 30s --latency "$3" >"$tmp/$4.wrk" 2>&1 ||
    echo "wrk failed: $?" >>"$tmp/$4.wrk"
}

rps() { awk '/^Requests\/sec:/ {print $2}' "$tmp/$1.wrk"; }

# A percentile line of wrk --latency, in milliseconds.
pct() {
  awk -v want="$2%" -v d="${DIGITS:-2}" '$1 == want {
      v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000
      printf "%." d "f", v; exit }' "$tmp/$1.wrk"
}

# Anything wrong in a wrk run: socket errors, answers that are not 2xx/3xx, a failure.
wrk_trouble() {
  grep -E '^(  Socket errors|  Non-2xx|wrk failed)' "$tmp/$1.wrk" | sed 's/^ *//' | paste -sd ';' - || true
}

median() { tr ' ' '\n' | awk 'NF' | sort -g | awk -v d="${DIGITS:-2}" '{v[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%." d "f", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }

# nginx_conf FOLDER LISTEN LOCATIONS: FOLDER/nginx/nginx.conf for an nginx that serves
# FOLDER/www on LISTEN with sendfile and an open-file cache, access log off, keep-alive
# as long as any run; LOCATIONS are its location blocks.
nginx_conf() {
  cat >"$1/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $1/nginx/nginx.pid;
error_log $1/nginx/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  server_tokens off;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=64 inactive=60s;
  open_file_cache_valid 60s;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  client_body_temp_path $1/nginx/body;
  proxy_temp_path $1/nginx/proxy;
  fastcgi_temp_path $1/nginx/fastcgi;
  uwsgi_temp_path $1/nginx/uwsgi;
  scgi_temp_path $1/nginx/scgi;
  server {
    listen $2 backlog=4096;
    root $1/www;
$3
  }
}
CONF
}

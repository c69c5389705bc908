#!/usr/bin/env bash
# The subtitle route in one run, round after round (interleaved, the order swapped every
# round):
#  - the first request for the text track inside a two-hour film (a tiny video at one
#    frame per second with an SRT track of 1500 cues, made here with ffmpeg), the cache
#    emptied before each, beside the same FFmpeg extraction started bare;
#  - a cached answer (read, cleaned and sent on every request) beside nginx sending the
#    cached WebVTT file as it is, with wrk on the first half of the processors and the
#    servers on the second, as bench/http/engine.sh splits them.
# Prints a markdown report; writes nothing else.
#
#   bench/subtitles/run.sh [BUILD_DIR]      (build/release by default, -DVIMBREL_BENCH=ON)
#
# Knobs: ROUNDS (5), DURATION (seconds per wrk run, 5). Everything goes to 127.0.0.1;
# every process started here is ended by its id.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
server_bin=$build/bench/subs_server
[[ -x $server_bin ]] || { echo "run.sh: $server_bin is missing; build with -DVIMBREL_BENCH=ON" >&2; exit 1; }
for p in wrk curl taskset ffmpeg /usr/sbin/nginx; do
  command -v "$p" >/dev/null || { echo "run.sh: $p is missing" >&2; exit 1; }
done
ROUNDS=${ROUNDS:-5}
DURATION=${DURATION:-5}
NGX=127.0.0.1:18694
ncpu=$(nproc)
nclient=$((ncpu / 2))
client=(taskset -c "0-$((nclient - 1))")
serverside=(taskset -c "$nclient-$((ncpu - 1))")
WRK_THREADS=$((nclient > 4 ? 4 : nclient))

tmp=$(mktemp -d /tmp/vimbrel-subsbench.XXXXXX)
chmod 755 "$tmp"
started=()
# shellcheck source=bench/http/common.sh
source "$root/bench/http/common.sh"
trap cleanup EXIT
trap 'exit 130' INT TERM
die() { echo "run.sh: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

# The film: 7200 s of a 64x48 picture at one frame per second, and 1500 cues of two lines.
mkdir -p "$tmp/media" "$tmp/data" "$tmp/bare"
awk 'function t(s) { return sprintf("%02d:%02d:%02d,%03d", s / 3600, (s % 3600) / 60, s % 60, 0) }
     BEGIN { for (i = 0; i < 1500; i++) { s = i * 4.8; printf "%d\n%s --> %s\nCue number %d, <i>the first line</i>\nand the second line of it\n\n", i + 1, t(int(s)), t(int(s) + 3), i + 1 } }' >"$tmp/track.srt"
ffmpeg -v error -nostdin -y -f lavfi -i color=c=gray:size=64x48:rate=1 -i "$tmp/track.srt" -t 7200 -map 0:v -map 1 \
  -c:v libx264 -preset ultrafast -g 600 -c:s srt "$tmp/media/film.mkv" || die "ffmpeg could not make the film"
film_bytes=$(stat -c %s "$tmp/media/film.mkv")

"${serverside[@]}" "$server_bin" "$tmp/data" "$tmp/media/film.mkv" >"$tmp/server.out" 2>"$tmp/server.err" &
started+=("$!")
for ((i = 0; i < 600; i++)); do
  [[ -s $tmp/server.out ]] && break
  sleep 0.1
done
read -r ME ID <"$tmp/server.out" || die "the server did not start: $(tail -3 "$tmp/server.err")"
URL="http://$ME/api/media/$ID/subs/0"

cold_route() {  # ms of the first request, the cache emptied first
  rm -f "$tmp/data/subs/"*
  local t0 t1 code
  t0=$(now_ms)
  code=$(curl -s -m 600 -o "$tmp/answer.vtt" -w '%{http_code}' "$URL")
  t1=$(now_ms)
  [[ $code == 200 ]] || die "the route answered $code"
  echo $((t1 - t0))
}
cold_bare() {  # ms of the same extraction by FFmpeg alone
  local t0 t1
  t0=$(now_ms)
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$tmp/media/film.mkv" -map 0:s:0 -f webvtt "$tmp/bare/out.vtt" ||
    die "the bare extraction failed"
  t1=$(now_ms)
  echo $((t1 - t0))
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
cold_route >/dev/null
cold_bare >/dev/null
r_route="" r_bare=""
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    r_route+="$(cold_route) "
    r_bare+="$(cold_bare) "
  else
    r_bare+="$(cold_bare) "
    r_route+="$(cold_route) "
  fi
done
cues=$(grep -c -- ' --> ' "$tmp/answer.vtt")
((cues == 1500)) || die "the answer has $cues cues, not 1500"

# The cached answer beside nginx sending the cache file itself.
curl -s -m 60 -o /dev/null "$URL"
cached=$(ls "$tmp/data/subs/"*.vtt | head -n1)
mkdir -p "$tmp/www" "$tmp/nginx"
cp "$cached" "$tmp/www/track.vtt"
chmod -R a+rX "$tmp/www"
vtt_bytes=$(stat -c %s "$tmp/www/track.vtt")
answer_bytes=$(stat -c %s "$tmp/answer.vtt")
nginx_conf "$tmp" "$NGX" '    location = /track.vtt { types { } default_type text/vtt; }'
"${serverside[@]}" /usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >/dev/null 2>&1 &
master=$!
started+=("$master")
for ((i = 0; i < 100; i++)); do
  curl -s -m 1 -o /dev/null "http://$NGX/track.vtt" && break
  sleep 0.05
done
mapfile -t workers < <(pgrep -P "$master" || true)
((${#workers[@]} > 0)) || die "nginx started no workers"
started+=("${workers[@]}")

target() { if [[ $1 == nginx ]]; then echo "http://$NGX/track.vtt"; else echo "$URL"; fi; }
declare -A w_rps=() w_p99=() w_trouble=()
for s in vimbrel nginx; do run_wrk 2 8 "$(target "$s")" warm; done
for ((round = 1; round <= ROUNDS; round++)); do
  order="vimbrel nginx"
  ((round % 2)) || order="nginx vimbrel"
  for shape in "1 1" "$WRK_THREADS 32"; do
    read -r th co <<<"$shape"
    for s in $order; do
      n="c${co}_${s}_$round"
      run_wrk "$th" "$co" "$(target "$s")" "$n"
      w_rps[$co.$s]+="$(rps "$n") "
      w_p99[$co.$s]+="$(pct "$n" 99) "
      t=$(wrk_trouble "$n")
      [[ -z $t ]] || w_trouble[$co.$s]+="round $round: $t "
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
m() { median <<<"${1:-}"; }

echo "Subtitle route: an SRT track of 1500 cues inside a 2-hour Matroska film ($film_bytes bytes; 64x48 at 1 frame/s)"
echo "$ncpu processors; $ROUNDS rounds, interleaved, the order swapped every round; medians"
echo "load average $load_start at the start, $load_end at the end"
echo
echo "| first request (cache empty) | ms |"
echo "|---|---:|"
echo "| GET /api/media/{id}/subs/0 (one extraction run, cleaned answer) | $(m "$r_route") |"
echo "| ffmpeg -i film.mkv -map 0:s:0 -f webvtt, bare | $(m "$r_bare") |"
echo "| route / bare | $(ratio "$(m "$r_route")" "$(m "$r_bare")") |"
echo
echo "Cached: the route reads its $vtt_bytes-byte WebVTT file, cleans it and sends $answer_bytes bytes on every request; nginx sends the file as it is (wrk on 0-$((nclient - 1)), the servers on $nclient-$((ncpu - 1)), ${DURATION} s per run)"
echo
echo "| clients | server | req/s | p99 ms | req/s / nginx |"
echo "|---|---|---:|---:|---:|"
for co in 1 32; do
  for s in vimbrel nginx; do
    rate=$(m "${w_rps[$co.$s]}")
    echo "| $co | $s | $rate | $(m "${w_p99[$co.$s]}") | $(ratio "$rate" "$(m "${w_rps[$co.nginx]}")") |"
  done
done
for k in "${!w_trouble[@]}"; do echo "trouble in $k: ${w_trouble[$k]}"; done

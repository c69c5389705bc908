#!/usr/bin/env bash
# Runs every fuzzer built in BUILD_DIR/fuzz for RUNS inputs each, from a small seed corpus
# made here (nothing is committed). Usage: scripts/run-fuzzers.sh BUILD_DIR RUNS
set -euo pipefail
build=${1:?build dir}
runs=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/request_fuzz" "$work/json_decode_fuzz" "$work/front_fuzz" "$work/names_fuzz"
printf 'GET /api/library HTTP/1.1\r\nHost: a\r\nCookie: vimbrel_device=abc; x=1\r\n\r\n' > "$work/request_fuzz/get"
printf 'POST /api/media/%%61b/hls/x%%2Fy.ts?auth=1&b=%%zz HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc' > "$work/request_fuzz/post"
printf 'GET http://x//a/../%%2e%%2e/fonts/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n' > "$work/request_fuzz/odd"
printf '{"client":"web","kind":"play","mode":"direct","ms":5,"link":0}' > "$work/json_decode_fuzz/metric"
printf '{"a":[1,2.5,-0,1e300,"x\\u00e9\\ud83d\\ude00"],"b":{"c":null,"d":true},"e":""}' > "$work/json_decode_fuzz/mixed"
printf '{"title":"A","second":"B","days":2,"from":"x","v":3,"code":"ab","items":[{"name":"n","id":1}],"counts":{"a":1},"score":1.5}' > "$work/json_decode_fuzz/described"
printf '[fe80::1%%25eth0]:8686\n{"code":"123456","name":"Phone","home":true}' > "$work/front_fuzz/pair"
printf 'LOCALHOST.\nhttp://localhost:8686' > "$work/front_fuzz/host"
printf '/media\n/media/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01E02.720p.mkv' > "$work/names_fuzz/episode"
printf '/media/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP/grp-matrix1080.mkv' > "$work/names_fuzz/film"
printf '/home/bob/Videos\n/home/bob/Videos/Trip to Rome/IMG_0042.MOV' > "$work/names_fuzz/camera"
printf '/media/Anime/[Group] Some Anime - 05v2 [1080p].mkv' > "$work/names_fuzz/anime"
printf '/media/TV/\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8/\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2 \xd7\xa4\xd7\xa8\xd7\xa7 5.mkv' > "$work/names_fuzz/hebrew"
printf '/media/Videos/GMT20240315-142530_Recording_1920x1080.mp4' > "$work/names_fuzz/zoom"
mkdir -p "$work/media_files_fuzz"
printf '{"format":{"format_name":"mov,mp4,m4a","duration":"5.0"},"streams":[{"codec_type":"video","codec_name":"hevc","pix_fmt":"yuv420p10le","color_transfer":"smpte2084","side_data_list":[{"side_data_type":"DOVI configuration record","dv_bl_signal_compatibility_id":0}]},{"codec_type":"audio","channels":6,"tags":{"language":"eng"},"disposition":{"default":1}},{"codec_type":"subtitle","codec_name":"subrip"}],"chapters":[{"start_time":"0","end_time":"1.5","tags":{"title":"A"}}]}' > "$work/media_files_fuzz/report"
printf '1\n00:00:01,000 --> 00:00:02,000\n\xf9\xec\xe5\xed \xf2\xe5\xec\xed\n' > "$work/media_files_fuzz/cp1255"
printf '\xff\xfe1\x00\n\x00' > "$work/media_files_fuzz/utf16"
printf '/media/Movies/S.W.A.T.2017.S01E01.www.example.com - Alien (1979) {edition-Director\x27s Cut}\xff.mkv' > "$work/names_fuzz/odd"
mkdir -p "$work/vtt_fuzz"
printf '\x00\x00\x00\x00\x00\x00\x04\x40WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500 align:start\n<i>Hi</i> {\\an8}\n\n00:03.000 --> 00:04.000\n?\xd7\x9e\xd7\x94 -\n' > "$work/vtt_fuzz/cues"
printf '\xff\xfeW\x00E\x00B\x00V\x00T\x00T\x00\n\x00' > "$work/vtt_fuzz/utf16"
mkdir -p "$work/meta_answers_fuzz"
printf '{"page":1,"results":[{"id":949,"title":"Heat","original_title":"Heat","release_date":"1995-12-15","media_type":"movie","adult":false,"popularity":42.5,"poster_path":"/p949.jpg"},{"id":1000,"media_type":"person"},{"id":2316,"name":"The Office","first_air_date":"2005-03-24","media_type":"tv"}]}' > "$work/meta_answers_fuzz/search"
printf '{"title":"Heat","release_date":"1995-12-15","vote_average":7.9,"imdb_id":"tt0113277","genres":[{"name":"Crime"}],"videos":{"results":[{"key":"k","site":"YouTube","type":"Trailer","official":true}]},"images":{"backdrops":[{"file_path":"/b.jpg","iso_639_1":"en","vote_average":5.3}],"logos":[]},"belongs_to_collection":null,"credits":{"cast":[{"name":"A","character":"B","profile_path":"/a.jpg"}],"crew":[{"name":"D","job":"Director"}]},"release_dates":{"results":[{"iso_3166_1":"US","release_dates":[{"certification":"R","type":3}]}]},"content_ratings":{"results":[{"iso_3166_1":"GB","rating":"15"}]},"external_ids":{"imdb_id":"tt1"}}' > "$work/meta_answers_fuzz/film"
printf '{"movie_results":[{"id":194,"title":"\xd7\x97\xd7\x95\xd7\x9d","overview":""}],"tv_results":[{"name":"x"}]}' > "$work/meta_answers_fuzz/find"
printf '{"id":526,"name":"The Office","premiered":"2005-03-24","genres":["Comedy"],"summary":"<p>A &amp; B&nbsp;</p>","rating":{"average":8.5},"image":{"medium":"m","original":"o"},"externals":{"imdb":"tt0386676"},"_embedded":{"episodes":[{"season":1,"number":1,"name":"Pilot","airdate":"2005-03-24"}],"cast":[{"person":{"name":"S","image":null},"character":{"name":"M"}}]}}' > "$work/meta_answers_fuzz/series"
printf '[{"score":0.9,"show":{"id":526,"name":"The Office","premiered":"2005-03-24","summary":"s","image":{"medium":"m"},"network":{"country":{"code":"US"}},"webChannel":null}},{"type":"background","resolutions":{"original":{"url":"u"}}}]' > "$work/meta_answers_fuzz/hits"
printf '{"query":{"search":[{"title":"Heat (1995 film)"}]},"title":"Heat","extract":"A heist.","wikibase_item":"Q2","originalimage":{"source":"s"}}' > "$work/meta_answers_fuzz/wiki"
printf '{"entities":{"Q2":{"labels":{"en":{"value":"crime film"}},"claims":{"P31":[{"mainsnak":{"datavalue":{"value":{"id":"Q11424"}}}}],"P577":[{"mainsnak":{"datavalue":{"value":{"time":"+1995-12-15T00:00:00Z"}}}}],"P345":[{"mainsnak":{"datavalue":{"value":"tt0113277"}}},5,{"mainsnak":[]}]}}}}' > "$work/meta_answers_fuzz/entities"

mkdir -p "$work/connect_fuzz"
# A register signed by a key of its own (code K7Q4M2X9T, the service's fuzzing clock), a
# find of its code, its record, a report and an opened share ticket.
printf '\x00{"box":"eEtPNcfxTiUonCqLu9l6DtvfWWhp5y5WBbV1lJvkiugZSXI=","id":"f730382a9a86494661381829070b42029a606ac43dc1665128238b607da6211a","iv":"AAECAwQFBgcICQoL","pub":"6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=","sig":"eERa+/2huX///wSnhOd12VRiWwrr9Mm93aXUSaV1PU2JP7cuif81T6FCjoi6547ClHIkaN3OjAtfxvUvhN0OCQ==","ts":1800000000}' > "$work/connect_fuzz/register"
printf '\x02{"code":"K7Q-4M2-X9T"}' > "$work/connect_fuzz/find"
printf '\x03id=f730382a9a86494661381829070b42029a606ac43dc1665128238b607da6211a' > "$work/connect_fuzz/record"
printf '\x04{"text":"it stopped","client":"web"}' > "$work/connect_fuzz/report"
printf '\x01{"a":"https://203.0.113.5","i":"ABCDEFGHJKLM","v":1}' > "$work/connect_fuzz/ticket"

status=0
for f in "$build"/fuzz/*_fuzz; do
  name=$(basename "$f")
  mkdir -p "$work/$name"
  echo "== $name: $runs inputs"
  if ! "$f" -runs="$runs" -max_len=8192 -print_final_stats=1 "$work/$name" 2>"$work/$name.log"; then
    tail -40 "$work/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work/$name.log" | tail -2
  fi
done
exit $status

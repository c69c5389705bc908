#!/usr/bin/env bash
# Makes a small demo library of generated clips, once: a film with its year, a series with
# two episodes, and a home video. Usage: scripts/demo-library.sh FOLDER
set -euo pipefail
root=${1:?folder}
[[ -f "$root/.made" ]] && exit 0
mkdir -p "$root/Films/The Quiet Harbour (2019)" "$root/Series/Northern Lights/Season 01" "$root/Home Videos"
clip() {  # clip SECONDS COLOUR OUT
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25:duration=$1" \
    -f lavfi -i "sine=frequency=440:duration=$1" -vf "drawbox=c=$2@0.4:t=fill" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest "$3"
}
clip 12 blue "$root/Films/The Quiet Harbour (2019)/The Quiet Harbour (2019).mkv"
clip 8 green "$root/Series/Northern Lights/Season 01/Northern Lights - S01E01.mkv"
clip 8 green "$root/Series/Northern Lights/Season 01/Northern Lights - S01E02.mkv"
clip 6 orange "$root/Home Videos/2023-07-14 Beach Day.mp4"
touch "$root/.made"
echo "demo library made in $root"

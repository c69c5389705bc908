#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that the given uses need and that
# are missing. Usage: scripts/install-deps.sh build test ...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
uses=" $* "
want=()
declare -A commandOf=()
while read -r name rest; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  for word in $rest; do
    [[ "$word" == cmd=* ]] && commandOf[$name]=${word#cmd=}
  done
  for use in $rest; do
    if [[ "$uses" == *" $use "* ]]; then want+=("$name"); break; fi
  done
done < "$here/packages.txt"
missing=()
for p in "${want[@]}"; do
  [[ -n "${commandOf[$p]:-}" ]] && command -v "${commandOf[$p]}" >/dev/null && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

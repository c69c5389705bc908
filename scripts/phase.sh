#!/usr/bin/env bash
# Runs one phase of `make test` and says how long it took, so that a CI log tells where
# its time went. Usage: scripts/phase.sh NAME COMMAND...
set -uo pipefail
name=$1
shift
start=$(date +%s)
"$@"
rc=$?
echo "== $name: $(($(date +%s) - start)) s on $(nproc) processors (exit $rc)"
exit $rc

#!/usr/bin/env bash
# Runs every benchmark program of one build tree; each prints its own figures.
set -euo pipefail
dir=${1:?build dir}
export QT_QPA_PLATFORM=offscreen
shopt -s nullglob
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

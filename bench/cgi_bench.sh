#!/usr/bin/env bash
# Whole-process cost of one badge request against the floor of a statically
# linked process that only writes a fixed 7 KB file: median wall time of many
# runs, both pinned to the same CPU, and peak resident memory.
# Usage: bench/cgi_bench.sh [BADGE_PROGRAM] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${1:-$root/build/release/badge/badge}
runs=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$program" ]; then
  echo "no badge program at $program (make run builds build/release/badge/badge)" >&2
  exit 1
fi

# The floor writes exactly 7 KB: a template file's bytes, repeated as needed,
# embedded as an array.
# (Through a file, not a pipe: head closing early would fail the pipeline.)
cat "$root/templates/LUMBRAX.GIF" "$root/templates/LUMBRAX.GIF" "$root/templates/LUMBRAX.GIF" \
  > "$work/repeated.bin"
head -c 7168 "$work/repeated.bin" > "$work/floor.bin"
{
  echo "static const unsigned char floorBytes[] = {"
  od -An -v -tu1 "$work/floor.bin" | tr -s ' ' ',' | sed 's/^,//; s/,*$/,/'
  echo "};"
} > "$work/floor_bytes.h"
g++ -O2 -static -I"$work" "$here/static_floor.cpp" -o "$work/static_floor"
g++ -O2 "$here/process_timer.cpp" -o "$work/process_timer"

pin="taskset -c 0"
command -v taskset >/dev/null || pin=""

read -r floor_us floor_kb < <($pin "$work/process_timer" "$runs" "$work/static_floor")
read -r badge_us badge_kb < <($pin "$work/process_timer" "$runs" "$program")

awk -v fu="$floor_us" -v fk="$floor_kb" -v bu="$badge_us" -v bk="$badge_kb" -v n="$runs" 'BEGIN {
  printf "runs: %d each, pinned to CPU 0\n", n
  printf "floor (static, writes 7 KB): median %.1f us, peak %d KB\n", fu, fk
  printf "badge CGI:                   median %.1f us, peak %d KB\n", bu, bk
  printf "ratio badge/floor: time %.2f, peak memory %.2f\n", bu / fu, bk / fk
}'

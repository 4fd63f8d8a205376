#!/usr/bin/env bash
# Whole-process cost of one badge request, measured as a web server sees it:
# standard output is a pipe that the timer drains, the programs take turns
# run after run, all pinned to one CPU, and every binary is freshly copied at
# the start (a binary whose file pages are older runs measurably slower).
# The CPU is BENCH_CPU when given, else the first one this script may run on
# (taskset keeps to the caller's CPU mask).
# Peers in the same run:
#   floor   a static program that writes the 27-byte header and 7 KB;
#   giflib  a static program doing the badge's decode and re-encode with
#           giflib.
# Prints medians of wall time and minor page faults, peak memory (each
# program's own, from its rusage in runs of its own, see process_timer), the ratios
# to the floor and to giflib, and each program's instructions (callgrind).
# The badge's response must be the CGI header and docs/badge-not-installed.gif
# (what this host, with no product installed, answers), byte for byte.
# With BASELINE=PROGRAM another badge program (an earlier build) takes its
# turns in the same run, for the gain of a change.
# Usage: [BASELINE=PROGRAM] [BENCH_CPU=N] bench/cgi_bench.sh [BADGE_PROGRAM] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${1:-$root/build/release/badge/badge}
runs=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$program" ]; then
  echo "no badge program at $program (make run builds build/release/badge/badge)" >&2
  exit 1
fi

# A file's bytes as a C array named $2, into header $3.
embed() {
  {
    echo "static const unsigned char $2[] = {"
    od -An -v -tu1 "$1" | tr -s ' ' ',' | sed 's/^,//; s/,*$/,/'
    echo "};"
  } > "$3"
}

# The floor writes exactly 7 KB: a template file's bytes, repeated as needed.
# (Through a file, not a pipe: head closing early would fail the pipeline.)
cat "$root/templates/LUMBRAX.GIF" "$root/templates/LUMBRAX.GIF" "$root/templates/LUMBRAX.GIF" \
  > "$work/repeated.bin"
head -c 7168 "$work/repeated.bin" > "$work/floor.bin"
embed "$work/floor.bin" floorBytes "$work/floor_bytes.h"
embed "$root/templates/LUMBRAX.GIF" templateBytes "$work/template_bytes.h"
g++ -O2 -static -I"$work" "$here/static_floor.cpp" -o "$work/built_floor"
g++ -O2 -static -I"$work" -I"$root" "$here/giflib_badge.cpp" -lgif -o "$work/built_giflib"
# Static, so that the memory a child copies from it before it starts a
# program stays below what any program measured here uses.
g++ -O2 -static "$here/process_timer.cpp" -o "$work/process_timer"

# The measured program must answer with the committed bytes.
printf 'Content-type: Image/gif\r\n\r\n' | cat - "$root/docs/badge-not-installed.gif" > "$work/expected"
env -i "$program" > "$work/response"
if ! cmp -s "$work/response" "$work/expected"; then
  echo "$program does not answer with the header and docs/badge-not-installed.gif" >&2
  exit 1
fi

# Fresh copies, made one after the other just before the runs; the badge
# last, with or without a baseline.
cp "$work/built_floor" "$work/floor"
cp "$work/built_giflib" "$work/giflib"
baseline=${BASELINE:-}
peers=("$work/floor" "$work/badge" "$work/giflib")
if [ -n "$baseline" ]; then
  cp "$baseline" "$work/baseline"
  peers+=("$work/baseline")
fi
cp "$program" "$work/badge"

# One CPU of those this script may use (a caller's taskset or cgroup
# narrows them), the first unless BENCH_CPU names one.
# Without taskset the runs are not pinned, and the report says none.
pin=()
cpu=
if command -v taskset >/dev/null; then
  allowed=$(taskset -pc $$ | sed 's/.*: *//')
  cpu=${BENCH_CPU:-${allowed%%[-,]*}}
  pin=(taskset -c "$cpu")
fi

mapfile -t lines < <("${pin[@]}" "$work/process_timer" "$runs" "${peers[@]}")
start_kb=${lines[-1]#start }
unset 'lines[-1]'

# Instructions of one run each (exact, whatever else the machine does).
instructions() {
  if ! command -v valgrind >/dev/null; then echo 0; return; fi
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null \
    | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
floor_ins=$(instructions "$work/floor")
badge_ins=$(instructions "$work/badge")
giflib_ins=$(instructions "$work/giflib")
baseline_ins=0
[ -n "$baseline" ] && baseline_ins=$(instructions "$work/baseline")

awk -v n="$runs" -v cpu="${cpu:-none}" -v start="$start_kb" -v f="${lines[0]}" -v b="${lines[1]}" -v g="${lines[2]}" -v z="${lines[3]:-}" \
    -v fi="$floor_ins" -v bi="$badge_ins" -v gi="$giflib_ins" -v zi="$baseline_ins" 'BEGIN {
  split(f, F, " "); split(b, B, " "); split(g, G, " ")
  printf "runs: %d each, interleaved, pinned to CPU %s, output drained through a pipe\n", n, cpu
  printf "peak KB: the peak resident size of each program itself (a child holds %d KB before it starts one)\n", start
  printf "%-34s %10s %8s %8s %12s\n", "", "median us", "faults", "peak KB", "instructions"
  printf "%-34s %10.1f %8d %8d %12d\n", "floor (static, header + 7 KB)", F[1], F[2], F[3], fi
  printf "%-34s %10.1f %8d %8d %12d\n", "badge CGI", B[1], B[2], B[3], bi
  printf "%-34s %10.1f %8d %8d %12d\n", "giflib (static, decode + encode)", G[1], G[2], G[3], gi
  if (z != "") {
    split(z, Z, " ")
    printf "%-34s %10.1f %8d %8d %12d\n", "baseline badge", Z[1], Z[2], Z[3], zi
  }
  printf "ratio badge/floor: time %.2f; badge/giflib: time %.2f, instructions %.2f\n",
         B[1] / F[1], B[1] / G[1], (gi > 0 ? bi / gi : 0)
  if (z != "")
    printf "baseline/floor: time %.2f; badge/baseline: time %.3f (%+.1f us), instructions %+d\n",
           Z[1] / F[1], B[1] / Z[1], B[1] - Z[1], bi - zi
  # A peak no larger than what the child held before its program started
  # may be that memory rather than the program itself.
  least = F[3]
  if (B[3] < least) least = B[3]
  if (G[3] < least) least = G[3]
  if (z != "" && Z[3] < least) least = Z[3]
  if (least <= start)
    printf "warning: a peak of %d KB is not above the %d KB a child starts with: not measured\n",
           least, start
}'

#!/usr/bin/env bash
# Instruction counts (valgrind --tool=callgrind, repeatable on noisy
# machines) of encoding and of decoding the whole 17-frame badge stream,
# ours against giflib's, and their ratios. The stream is templates/LUMBRAE.GIF
# when it exists (decoded first, so that both encoders write the same chain;
# both decoders read the template itself), otherwise a synthetic 17-frame
# 111 x 58 chain of the badge's shape (both decoders read our encoding).
# Only the counted job is collected: the function count_<job> of codec_bench.
# Usage: bench/callgrind.sh [CODEC_BENCH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bench=${1:-$root/build/default/bench/codec_bench}
if [ ! -x "$bench" ]; then
  echo "no codec_bench at $bench (build with -DBADGE_BENCH=ON)" >&2
  exit 1
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

template_arg=()
if [ -f "$root/templates/LUMBRAE.GIF" ]; then
  template_arg=(--template="$root/templates/LUMBRAE.GIF")
  echo "badge stream: templates/LUMBRAE.GIF"
else
  echo "badge stream: synthetic 17-frame 111 x 58 chain (templates/LUMBRAE.GIF not found)"
fi

count() {  # job -> instructions collected in count_<job>
  local job=$1 function=count_${1//-/_}
  valgrind --tool=callgrind --callgrind-out-file="$work/$job.out" \
    --toggle-collect="$function" "$bench" --count="$job" "${template_arg[@]}" \
    >"$work/$job.log" 2>&1 || { cat "$work/$job.log" >&2; return 1; }
  awk '/^summary:/ { print $2 }' "$work/$job.out"
}

encode_ours=$(count encode-ours)
encode_giflib=$(count encode-giflib)
decode_ours=$(count decode-ours)
decode_giflib=$(count decode-giflib)

awk -v eo="$encode_ours" -v eg="$encode_giflib" -v do_="$decode_ours" -v dg="$decode_giflib" 'BEGIN {
  printf "%-8s %14s %14s %18s\n", "job", "ours (Ir)", "giflib (Ir)", "ratio ours/giflib"
  printf "%-8s %14d %14d %18.3f\n", "encode", eo, eg, eo / eg
  printf "%-8s %14d %14d %18.3f\n", "decode", do_, dg, do_ / dg
}'

#!/usr/bin/env bash
# make bench: the codec benchmarks against giflib (throughput ratios and
# compressed sizes), the instruction counts of the badge stream (callgrind),
# then the whole-process benchmark of a CGI request (cgi_bench.sh), and the
# CGI program against the FastCGI mode through nginx, lighttpd and Apache
# (fastcgi_bench.sh).
# Usage: bench/run.sh [BUILD_DIR]   (default build/default, as make bench builds)
# Extra Google Benchmark flags may come in CODEC_BENCH_FLAGS; BENCH_CPU=N pins
# the runs to CPU N instead of the first one allowed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/default}
bench=$build/bench/codec_bench
status=0

if [ ! -x "$bench" ]; then
  echo "no codec_bench at $bench (configure with -DBADGE_BENCH=ON and build)" >&2
  exit 1
fi
template_arg=()
[ -f "$root/templates/LUMBRAE.GIF" ] && template_arg=(--template="$root/templates/LUMBRAE.GIF")

# One CPU of those this script may use (the caller's mask kept), the first
# unless BENCH_CPU names one; cgi_bench.sh picks the same.
pin=()
if command -v taskset >/dev/null; then
  allowed=$(taskset -pc $$ | sed 's/.*: *//')
  pin=(taskset -c "${BENCH_CPU:-${allowed%%[-,]*}}")
fi

echo "== codec benchmarks: ours against giflib, same frames, same run"
# shellcheck disable=SC2086
"${pin[@]}" "$bench" "${template_arg[@]}" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 ${CODEC_BENCH_FLAGS:-} \
  || { echo "codec_bench failed" >&2; status=1; }

echo
echo "== instruction counts of the 17-frame badge stream (callgrind)"
bash "$here/callgrind.sh" "$bench" || { echo "callgrind.sh failed" >&2; status=1; }

if [ -f "$here/cgi_bench.sh" ]; then
  echo
  echo "== whole-process cost of one request (cgi_bench.sh)"
  bash "$here/cgi_bench.sh" "$build/badge/badge" || { echo "cgi_bench.sh failed (exit $?)" >&2; status=1; }
fi
if [ -f "$here/fastcgi_bench.sh" ]; then
  echo
  echo "== static file, CGI and FastCGI through nginx, lighttpd and Apache (fastcgi_bench.sh)"
  bash "$here/fastcgi_bench.sh" "$build/badge/badge" || { echo "fastcgi_bench.sh failed (exit $?)" >&2; status=1; }
fi
exit $status

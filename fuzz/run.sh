#!/usr/bin/env bash
# Builds the fuzz preset and runs the GIF reader's fuzz target for SECONDS
# (default 60), seeded with fuzz/corpus and the badge templates. Installs
# nothing. Exits nonzero when the target crashes; prints the executions.
# FUZZ_BUILD_DIR overrides the preset's build directory.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target gif_reader_fuzz -j 2 >/dev/null

# libFuzzer adds what it finds to the first directory: a scratch copy.
work=$build/fuzz-corpus
mkdir -p "$work"
cp "$root"/fuzz/corpus/*.gif "$root"/templates/*.GIF "$work"/

log=$build/fuzz.log
status=0
"$build"/fuzz/gif_reader_fuzz -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
    -rss_limit_mb=2048 -artifact_prefix="$build"/ "$work" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
echo "gif_reader_fuzz: ${runs:-0} executions in $seconds s"
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "gif_reader_fuzz: FAILED (exit $status); log in $log" >&2
fi
exit "$status"

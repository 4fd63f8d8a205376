#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for SECONDS (default 60),
# one after the other, each seeded with fuzz/corpus and the badge templates:
# the GIF reader with the SSE2 paths and with the portable ones, our reader
# against giflib, and giflib reading back the chains our writer makes.
# Installs nothing. Exits nonzero when a target crashes; prints the
# executions of each. FUZZ_BUILD_DIR overrides the preset's build directory;
# FUZZ_TARGETS picks some of the targets.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=${FUZZ_TARGETS:-gif_reader_fuzz gif_reader_fuzz_portable giflib_decode_fuzz giflib_chain_fuzz}
cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j 2 >/dev/null

failed=0
for target in $targets; do
    # libFuzzer adds what it finds to the first directory: a scratch copy.
    work=$build/fuzz-corpus/$target
    mkdir -p "$work"
    cp "$root"/fuzz/corpus/*.gif "$root"/templates/*.GIF "$work"/
    log=$build/$target.log
    status=0
    "$build"/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix="$build"/"$target"- "$work" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "$target: ${runs:-0} executions in $seconds s"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "$target: FAILED (exit $status); log in $log" >&2
        failed=1
    fi
done
exit "$failed"

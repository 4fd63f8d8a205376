#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for SECONDS (default 60),
# one after the other: the GIF reader, our reader against giflib, and
# giflib reading back the chains our writer makes, each with the SSE2 paths
# and with the portable ones (TARGET_portable), each seeded with fuzz/corpus
# and the badge templates; the FastCGI connection's, seeded with fuzz/fastcgi_corpus; and
# badge-status's address and host checks, seeded with fuzz/cgi_address_corpus;
# and what a ClamAV host gives the badge (clamd.conf, the database headers,
# clamd's replies), seeded with fuzz/clamav_corpus.
# Installs nothing. Exits nonzero when a target crashes; prints the
# executions of each. FUZZ_BUILD_DIR overrides the preset's build directory;
# FUZZ_TARGETS picks some of the targets.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
gif_targets="gif_reader_fuzz gif_reader_fuzz_portable giflib_decode_fuzz giflib_decode_fuzz_portable
    giflib_chain_fuzz giflib_chain_fuzz_portable"
clamav_targets="clamd_conf_fuzz clamav_header_fuzz clamd_reply_fuzz"
targets=${FUZZ_TARGETS:-$gif_targets fastcgi_fuzz cgi_address_fuzz $clamav_targets}
cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j 2 >/dev/null

# run_target NAME SEED_FILE...: libFuzzer adds what it finds to the first
# directory, so it gets a scratch copy of the seeds.
run_target() {
    local name=$1
    shift
    local work=$build/$name-corpus
    mkdir -p "$work"
    cp "$@" "$work"/
    local log=$build/$name.log
    local status=0
    "$build"/fuzz/"$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix="$build"/"$name"- "$work" >"$log" 2>&1 || status=$?
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "$name: ${runs:-0} executions in $seconds s"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "$name: FAILED (exit $status); log in $log" >&2
    fi
    return "$status"
}

status=0
for target in $targets; do
    case $target in
        fastcgi_fuzz) run_target "$target" "$root"/fuzz/fastcgi_corpus/*.bin || status=$? ;;
        cgi_address_fuzz) run_target "$target" "$root"/fuzz/cgi_address_corpus/* || status=$? ;;
        clamd_conf_fuzz) run_target "$target" "$root"/fuzz/clamav_corpus/conf_* || status=$? ;;
        clamav_header_fuzz) run_target "$target" "$root"/fuzz/clamav_corpus/header_* || status=$? ;;
        clamd_reply_fuzz) run_target "$target" "$root"/fuzz/clamav_corpus/reply_* || status=$? ;;
        *) run_target "$target" "$root"/fuzz/corpus/*.gif "$root"/templates/*.GIF || status=$? ;;
    esac
done
exit "$status"

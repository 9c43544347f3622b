#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each one.
#
#   scripts/run-fuzzers.sh [build dir] [max seconds per target]
#
# The build dir defaults to build-fuzz; it is configured when it does not exist
# yet. Each target runs for KTR_FUZZ_RUNS executions (default 10 million), or
# until the optional time limit. New inputs go to <build dir>/corpus/<name>,
# seeded from fuzz/corpus/<name>, so the committed seeds stay as they are.
# A finding leaves its input under <build dir>/findings/ and fails the script.
set -eu
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-}
runs=${KTR_FUZZ_RUNS:-10000000}
jobs=${JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKTR_FUZZ_LIBFUZZER=ON -DKTR_BUILD_CLIENT=OFF -DKTR_BUILD_BENCH=OFF -DKTR_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$jobs" --target fuzz_all

mkdir -p "$build/findings"
status=0
for src in fuzz/*_fuzz.cpp; do
    target=$(basename "$src" .cpp)
    name=${target%_fuzz}
    bin="$build/fuzz/$target"
    [ -x "$bin" ] || { echo "[fuzz] $bin is missing" >&2; status=1; continue; }
    work="$build/corpus/$name"
    mkdir -p "$work"
    seeds=""
    [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
    limit=""
    [ -n "$seconds" ] && limit="-max_total_time=$seconds"
    echo "[fuzz] $target: up to $runs runs${seconds:+, at most $seconds s}"
    # shellcheck disable=SC2086
    if ! "$bin" -runs="$runs" $limit -print_final_stats=1 \
            -artifact_prefix="$build/findings/$name-" "$work" $seeds; then
        echo "[fuzz] $target found a problem; its input is in $build/findings/" >&2
        status=1
    fi
done
exit $status

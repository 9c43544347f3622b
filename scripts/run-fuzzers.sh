#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each one.
#
#   scripts/run-fuzzers.sh [build dir] [max seconds per target] [name...]
#
# The build dir defaults to build-fuzz; it is configured when it does not exist
# yet. Each target (every fuzz/<name>_fuzz.cpp, or only the names given) runs
# for KTR_FUZZ_RUNS executions (default 10 million), or until the optional
# time limit (give "" for none). New inputs go to <build dir>/corpus/<name>,
# seeded from fuzz/corpus/<name>, so the committed seeds stay as they are.
# The targets' own diagnostics are silenced (sanitizer reports still show);
# each run's output is kept in <build dir>/fuzz-logs/<name>.log and a table of
# executions and seconds per target ends the run. A finding leaves its input
# under <build dir>/findings/ and fails the script.
set -eu
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-}
[ $# -gt 2 ] && shift 2 || set --
runs=${KTR_FUZZ_RUNS:-10000000}
jobs=${JOBS:-2}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKTR_FUZZ_LIBFUZZER=ON -DKTR_BUILD_CLIENT=OFF -DKTR_BUILD_BENCH=OFF -DKTR_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$jobs" --target fuzz_all

if [ $# -eq 0 ]; then
    for src in fuzz/*_fuzz.cpp; do
        target=$(basename "$src" .cpp)
        set -- "$@" "${target%_fuzz}"
    done
fi

mkdir -p "$build/findings" "$build/fuzz-logs"
summary="$build/fuzz-logs/summary.txt"
: > "$summary"
status=0
for name in "$@"; do
    target=${name}_fuzz
    bin="$build/fuzz/$target"
    [ -x "$bin" ] || { echo "[fuzz] $bin is missing" >&2; status=1; continue; }
    work="$build/corpus/$name"
    log="$build/fuzz-logs/$name.log"
    mkdir -p "$work"
    seeds=""
    [ -d "fuzz/corpus/$name" ] && seeds="fuzz/corpus/$name"
    limit=""
    [ -n "$seconds" ] && limit="-max_total_time=$seconds"
    echo "[fuzz] $target: up to $runs runs${seconds:+, at most $seconds s}"
    result=ok
    # shellcheck disable=SC2086
    if ! "$bin" -runs="$runs" $limit -close_fd_mask=2 -print_final_stats=1 \
            -artifact_prefix="$build/findings/$name-" "$work" $seeds > "$log" 2>&1; then
        result=FAILED
        status=1
        tail -n 60 "$log" >&2
        echo "[fuzz] $target found a problem; its input is in $build/findings/ and the run in $log" >&2
    fi
    done_line=$(grep '^Done ' "$log" | tail -n 1)
    printf '%-14s %-6s %s\n' "$name" "$result" "${done_line:-(no summary)}" | tee -a "$summary"
done
echo "[fuzz] summary:"
cat "$summary"
exit $status

#!/bin/sh
# Measures the client's start-up to its first drawn title frame, warm:
#
#   scripts/startup-time.sh [build dir] [runs]
#
# The game runs with --windowed=1440x810 --startup-time (a size of its own,
# so no run depends on asking the X server for its monitor) on a private
# Xvfb, with a private PulseAudio and its null sink when pulseaudio is
# installed (so the sound effects are opened as on a desktop), from a fresh
# data directory. One
# run first warms the file and shader caches and is not counted; then each
# run's total is printed, and the median and the fastest of each stage and
# of the total end the report (on a busy machine the fastest says more).
# Exits non-zero when a run fails.
set -eu
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${2:-10}
game="$build/kestrune"
[ -x "$game" ] || { echo "[startup] $game is missing; build the kestrune target first" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "[startup] Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
pulse_pid=""
cleanup() {
    if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2> /dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display and writes its number to the fd it is given.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/display" ] || { echo "[startup] Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY

mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR="$work/run"
XDG_DATA_HOME="$work/data"
XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CACHE_HOME
if command -v pulseaudio > /dev/null; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=null" --load=module-always-sink > "$work/pulse.log" 2>&1 &
    pulse_pid=$!
    i=0
    while ! pactl info > /dev/null 2>&1 && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    pactl set-default-sink null 2> /dev/null || echo "[startup] no private PulseAudio: effects stay silent" >&2
else
    echo "[startup] pulseaudio is not installed: the game starts without sound" >&2
fi

run_once() {
    "$game" --windowed=1440x810 --startup-time 2> "$work/game.err" > "$work/game.out" || {
        echo "[startup] the game failed:" >&2
        cat "$work/game.err" >&2
        exit 1
    }
}

run_once
: > "$work/all"
n=1
while [ $n -le "$runs" ]; do
    run_once
    sed 's/^startup: //' "$work/game.out" | awk -v run="$n" '/ ms/ { print run "\t" $0 }' >> "$work/all"
    printf 'run %2d: %s ms\n' "$n" "$(sed -n 's/^startup: total *\([0-9.]*\) ms.*/\1/p' "$work/game.out")"
    n=$((n + 1))
done

echo "$runs warm runs (ms):        median  fastest"
# Each line of "all": run, tab, stage name (may hold spaces), milliseconds, "ms" ...
awk -F '\t' '{
    line = $2
    sub(/ ms.*$/, "", line)
    ms = line; sub(/^.* /, "", ms)
    name = line; sub(/ +[0-9.]+$/, "", name)
    if (!(name in count)) order[++stages] = name
    values[name, ++count[name]] = ms + 0
} END {
    for (s = 1; s <= stages; s++) {
        name = order[s]; k = count[name]
        for (i = 1; i <= k; i++) v[i] = values[name, i]
        for (i = 2; i <= k; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        median = k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
        printf "  %-14s %8.1f %8.1f\n", name, median, v[1]
    }
}' "$work/all"

#!/usr/bin/env bash
# Tick pacing: the desktop backend under Xvfb, one long game of two
# computer-steered riders at the default delay of 10 ms and at 25 ms. The
# program's --stats gives the period between its wake-ups; the goal is a mean
# within 2 % of the delay and a 99th percentile within 1 ms above it. The
# game's own work per tick comes from the headless benchmark.
# Usage: bash bench/pacing.sh
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=""
for delay in 10 25; do
    "$BUILD/blixo" --stats --seed=1 "$delay" 2>"$work/stats" &
    pid=$!
    win=$(window_of "$pid" '^BLIXO$')
    sleep 8.5
    xdotool key --window "$win" Return              # title
    sleep 0.5
    xdotool key --window "$win" n                   # three empty names: the computer rides
    for _ in 1 2 3; do sleep 0.3; xdotool key --window "$win" Return; done
    sleep 0.5
    xdotool key --window "$win" g                   # the game
    sleep 0.5
    # 700 ticks and more; a key every second sets off the riders and, when a
    # game ends, goes on to the next one.
    end=$(( $(date +%s%N) + (700 * delay + 1000) * 1000000 ))
    while [ "$(date +%s%N)" -lt "$end" ]; do
        xdotool key --window "$win" space
        sleep 1
    done
    kill -TERM "$pid"
    wait "$pid"
    cat "$work/stats" >&2
    row=$(awk -v d="$delay" '
        / ticks [0-9]+ of / { ticks = $4; step = $6; mean = $10; p99 = $13 }
        /work between ticks/ { wmean = $7; wp99 = $10 }
        END {
            ok = (mean / d > 0.98 && mean / d < 1.02 && p99 - d <= 1.0) ? "yes" : "no"
            if (step != d) ok = "no (ticks of " step " ms)"
            printf "| %d ms | %d | %.3f ms | %.4f | %.3f ms | %+.3f ms | %s | %.3f / %.3f ms |\n", d, ticks, mean, mean / d, p99, p99 - d, ok, wmean, wp99
        }' "$work/stats")
    rows+="$row"$'\n'
done

tick=$("$BUILD/bench/blixo_bench" --benchmark_filter='^BM_Tick$' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_Tick"/ { printf "%.3f", $3 }')  # in µs

write_section pacing <<EOF2
## Tick pacing

Measured $(machine).
The desktop backend under Xvfb, a game of two computer-steered riders (games
in a row when one ends), the period between successive wake-ups of the tick's
sleep as the program's \`--stats\` measures it. Goal: mean within 2 % of the
delay, 99th percentile at most 1 ms above it.

| delay | ticks | mean period | mean / delay | p99 | p99 − delay | goal met | work between ticks, mean / p99 |
|---|---|---|---|---|---|---|---|
${rows}
The work between ticks is everything the program does between waking up and
the next sleep, the picture's upload and present (software rendering) included.
The game's own work in a tick of two riders, without a window (headless,
\`BM_Tick\`): ${tick} µs.
EOF2
cat bench/results/pacing.md

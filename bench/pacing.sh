#!/usr/bin/env bash
# Tick pacing where the game ticks: the desktop backend under Xvfb, a running
# game of two computer-steered riders at delays of 1, 5, 10, 25 and 55 ms. A
# uprobe on the instruction after the tick's Delay (bench/tickprobe.c) gives
# the moment each tick's steps begin; the period is the time between two in a
# row. Goal: p99 at most 1 ms above the delay. The program's own --stats
# figure stands beside it.
# Usage: bash bench/pacing.sh   (needs root or perf_event_paranoid <= 1 for uprobes)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

bench_scratch
pid=""
probe=""
offsets=$(tick_offsets "$BUILD/blixo")
[ -n "$offsets" ] || { echo "pacing: no tick found in $BUILD/blixo" >&2; exit 1; }
rows=""
values=()
for delay in ${DELAYS:-1 5 10 25 55}; do
    # About ten seconds of ticks, and never fewer than 500 (a p99 of the 5 latest).
    ticks=$(( 10000 / delay )); [ "$ticks" -gt 1000 ] && ticks=1000; [ "$ticks" -lt 500 ] && ticks=500
    "$BUILD/blixo" --stats --seed=1 "$delay" 2>"$work/stats" &
    pid=$!
    win=$(window_of "$pid" '^BLIXO$')
    sleep 8.5
    to_game "$win" "" "" ""
    # shellcheck disable=SC2086
    "$BUILD/bench/blixo_tickprobe" "$pid" "$(realpath "$BUILD/blixo")" $offsets >"$work/ticks" 2>"$work/probe" &
    probe=$!
    for _ in $(seq 50); do grep -q ready "$work/probe" && break; sleep 0.1; done
    xdotool key --window "$win" space           # the riders set off
    for _ in $(seq $(( ticks * delay / 100 + 100 ))); do
        [ "$(wc -l <"$work/ticks")" -gt "$ticks" ] && break
        sleep 0.1
    done
    kill "$probe"; wait "$probe" || true; probe=""
    kill -TERM "$pid"; wait "$pid" || true; pid=""
    cat "$work/probe" "$work/stats" >&2
    head -n $(( ticks + 1 )) "$work/ticks" | awk 'NR > 1 { printf "%.6f\n", ($1 - prev) / 1e6 } { prev = $1 }' >"$work/periods"
    read -r n mean median p95 p99 max over < <(summary $(( delay + 1 )) <"$work/periods")
    # A period of more than a second is a game that ended in the window.
    awk -v m="$max" 'BEGIN { exit !(m > 1000) }' && { echo "pacing: the game ended during the window at $delay ms" >&2; exit 1; }
    own=$(awk '/ ticks [0-9]+ of / { printf "%.3f / %.3f ms", $10, $13 }' "$work/stats")
    met=$(awk -v p="$p99" -v d="$delay" 'BEGIN { print (p <= d + 1) ? "yes" : "**no**" }')
    values+=("tick${delay}_mean=$mean" "tick${delay}_p99=$p99" "tick${delay}_max=$max" "tick${delay}_over=$over")
    rows+=$(printf '| %d ms | %d | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %s %% | ≤ %d ms | %s | %s |' \
        "$delay" "$n" "$mean" "$median" "$p99" "$max" "$over" $(( delay + 1 )) "$met" "${own:-none}")$'\n'
done

put_values pacing "${values[@]}"
write_section pacing <<EOF2
## Tick pacing

Measured $(machine).
The desktop backend under Xvfb in a running game of two computer-steered
riders (\`--seed=1\`, the default window): the period between the moments two
ticks in a row begin their steps, from a uprobe on the instruction after the
tick's \`Delay\` (\`bench/tickprobe.c\`). Goal: p99 at most 1 ms above the delay.
The last column is what the program's \`--stats\` reports for the same run.

| delay | ticks | mean | median | p99 | max | over delay + 1 ms | goal (p99) | met | \`--stats\` mean / p99 |
|---|---|---|---|---|---|---|---|---|---|
${rows}
The game's own work in a tick is in the headless section (\`BM_Tick\`).
EOF2
cat bench/results/pacing.md

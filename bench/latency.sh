#!/usr/bin/env bash
# Key to screen of a turn in a running game, as the player sees it, at delays
# of 1, 5, 10, 25 and 55 ms: player 1 (a person) turns by XTest key presses,
# and the strip of the window where the turn shows is read back from the X
# server until it changes (bench/keylat.c). Bound: one tick plus 2 ms, the
# present (the design's promise: a turn is on the screen by the end of the
# tick that takes it; a picture that waited for a refresh would not be).
# 100 turns a delay at least, enough for a p95. The program's own --stats
# figure stands beside it.
# Usage: bash bench/latency.sh
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

bench_scratch
pid=""
TURNS=${TURNS:-100}
rows=""
values=()
for delay in ${DELAYS:-1 5 10 25 55}; do
    "$BUILD/blixo" --stats --seed=1 "$delay" 2>"$work/stats" &
    pid=$!
    win=$(window_of "$pid" '^BLIXO$')
    sleep 8.5
    # Player 1 is a person (W and A turn it); the computer steers player 2.
    to_game "$win" alfa "" ""
    : >"$work/ms"
    games=0
    while [ "$(wc -l <"$work/ms")" -lt "$TURNS" ] && [ "$games" -lt 40 ]; do
        games=$((games + 1))
        status=0
        "$BUILD/bench/blixo_keylat" "$win" "$delay" $(( TURNS - $(wc -l <"$work/ms") )) w a space \
            >>"$work/ms" 2>>"$work/keylat" || status=$?
        [ "$status" = 0 ] || [ "$status" = 3 ] || { cat "$work/keylat" >&2; exit 1; }
        # The game is over: past the arena and the winner screen to a new game.
        sleep 0.5
        xdotool key --window "$win" Return
        sleep 0.5
        xdotool key --window "$win" Return
        sleep 0.7
        xdotool key --window "$win" g
        sleep 0.5
    done
    kill -TERM "$pid"; wait "$pid" || true; pid=""
    cat "$work/keylat" "$work/stats" >&2
    bound=$(awk -v d="$delay" 'BEGIN { printf "%.1f", d + 2 }')
    read -r n mean median p95 p99 max over < <(summary "$bound" <"$work/ms")
    met=$(awk -v p="$p95" -v b="$bound" 'BEGIN { print (p <= b) ? "yes" : "**no**" }')
    own=$(sed -n 's/.*key to screen \([0-9]*\) keys, mean \([0-9.]*\) ms, p95 \([0-9.]*\) ms, p99 \([0-9.]*\) ms.*/\2 \/ \3 \/ \4 ms (\1 keys)/p' "$work/stats")
    read_ms=$(sed -n 's/.*takes \([0-9.]*\) ms.*/\1/p' "$work/keylat" | tail -n 1)
    values+=("key${delay}_median=$median" "key${delay}_p95=$p95" "key${delay}_max=$max" "key${delay}_over=$over" "key${delay}_bound=$bound")
    rows+=$(printf '| %d ms | %d | %d | %.1f ms | %.1f ms | %.1f ms | %s %% | %s ms | %s | %s | %s ms |' \
        "$delay" "$n" "$games" "$median" "$p95" "$max" "$over" "$bound" "$met" "${own:-none}" "$read_ms")$'\n'
    : >"$work/keylat"
done

put_values latency "${values[@]}"
write_section latency <<EOF2
## Key to screen

Measured $(machine).
The desktop backend under Xvfb at the default size (960 × 720), taken at the
X server (Xvfb has no compositor and no vsync: what a desktop's compositor
and a display's refresh add is not in these figures): a running game in
which player 1 turns left and up by turns, ${TURNS} turns a delay, each turn
key sent through XTest as a keyboard sends it; the time until the first
changed pixel of the strip beside the rider's track, where only the turn
can light one, read back with XGetImage in a loop (one read: last column,
the resolution). A game that runs out of room ends and the next one goes
on. Bound: one tick plus 2 ms for the present, for the p95: a picture that
waited for a display refresh would be over it.

| delay | turns | games | median | p95 | max | over the bound | bound | p95 within | \`--stats\` mean / p95 / p99 | one read |
|---|---|---|---|---|---|---|---|---|---|---|
${rows}
EOF2
cat bench/results/latency.md

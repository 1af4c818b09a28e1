#!/usr/bin/env bash
# Input latency: from the X key event to the first changed pixel of the
# window, read back with XGetImage in a loop (bench/keylat.c), over 50 presses
# of P on the menu, each of which redraws the number of players. Limit: one
# tick plus one display refresh (60 Hz).
# Usage: bash bench/latency.sh
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
delay=10
presses=50
"$BUILD/blixo" --stats --seed=1 "$delay" 2>"$work/stats" &
pid=$!
win=$(window_of "$pid" '^BLIXO$')
sleep 8.5
xdotool key --window "$win" Return   # past the title, to the menu
sleep 1
# 150 ms between presses: each P sounds a tone of 10 ms after the redraw.
# Only the strip of the window where the number is drawn (x 300.., y 110..120
# of the 320 x 200 picture, stretched to 960 x 720) is read.
"$BUILD/bench/blixo_keylat" "$win" p "$presses" 150 880 390 80 50 >"$work/ms" 2>"$work/keylat"
kill -TERM "$pid"
wait "$pid"
cat "$work/keylat" "$work/stats" >&2
read -r median p95 max < <(sort -n "$work/ms" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    r = int((NR * 95 + 99) / 100); if (r < 1) r = 1
    printf "%.2f %.2f %.2f\n", m, v[r], v[NR] }')
limit=$(awk -v d="$delay" 'BEGIN { printf "%.1f", d + 1000 / 60 }')
met=$(awk -v p="$p95" -v l="$limit" 'BEGIN { print (p <= l) ? "yes" : "no" }')
inner=$(grep 'key to screen' "$work/stats" | sed 's/^blixo stats: //')
read_ms=$(sed -n 's/.*takes \([0-9.]*\) ms.*/\1/p' "$work/keylat")

write_section latency <<EOF2
## Input latency

Measured $(machine).
The desktop backend under Xvfb at the default size (960 × 720) and delay
(${delay} ms): ${presses} presses of P on the menu, each sent to the window as an X key
event; the time until the first changed pixel of the window, which is read
back with XGetImage in a loop: the strip where the number of players is drawn
(one read: ${read_ms} ms, the resolution of the measurement).

| presses | median | p95 | max | limit (one tick + one refresh at 60 Hz) | p95 within it |
|---|---|---|---|---|---|
| ${presses} | ${median} ms | ${p95} ms | ${max} ms | ${limit} ms | ${met} |

As the program saw it (\`--stats\`, from taking the key event to the next
present): ${inner}.
EOF2
cat bench/results/latency.md

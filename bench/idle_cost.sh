#!/usr/bin/env bash
# What the game costs the processor in a real window: the title screen, the
# menu, a game waiting for its first key and a running game, each as a share
# of one core over a few seconds, read from the process's own CPU time.
# Starts its own virtual X server (tests/desktop/on_xvfb.sh) and drives the
# game with xdotool.
# Usage: bench/idle_cost.sh [BLIXO] [SECONDS]   (default build/blixo, 5 s)
# SDL_RENDER_DRIVER=software|opengl|opengles2 picks SDL's renderer.
set -u

here=$(cd "$(dirname "$0")" && pwd)
blixo=${1:-$here/../build/blixo}
secs=${2:-5}
if [ -z "${BLIXO_IDLE_INNER:-}" ]; then
    BLIXO_IDLE_INNER=1 exec bash "$here/../tests/desktop/on_xvfb.sh" bash "$0" "$blixo" "$secs"
fi
for tool in xdotool xwd; do
    command -v "$tool" >/dev/null || { echo "$tool is missing ('make test-deps')"; exit 1; }
done

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

hz=$(getconf CLK_TCK)
# utime + stime of the process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# The share of one core the game used over the next $secs seconds.
measure() {
    local t0 c0 t1 c1
    t0=$(date +%s.%N)
    c0=$(cpu_ticks)
    sleep "$secs"
    c1=$(cpu_ticks)
    t1=$(date +%s.%N)
    awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", 100 * c / hz / (t1 - t0) }'
}
key() { xdotool key --window "$win" "$@"; }
# Steering: held for a few ticks, so that a tick sees it down.
tap() {
    xdotool keydown --window "$win" "$@"
    sleep 0.04
    xdotool keyup --window "$win" "$@"
}

"$blixo" --seed=1 --mute >"$work/out" 2>&1 &
pid=$!
win=$(timeout 30 xdotool search --sync --name '^BLIXO$' 2>/dev/null | head -n 1)
[ -n "$win" ] || { echo "no window"; cat "$work/out"; exit 1; }
xdotool windowmove "$win" 0 0
renderer=${SDL_RENDER_DRIVER:-default}

sleep 9  # the credit line and the sparkle: then the title waits
title=$(measure)
key Return
sleep 1
menu=$(measure)
key x  # not a menu command: the game's set-up, waiting for a key
sleep 1
waiting=$(measure)

# A running game: both riders sweep their half of the screen in rows 10
# pixels apart (a row of 120 pixels takes 1.2 s at the default delay), so
# the game runs for more than ten seconds.
key space
sleep 0.3
tap a Right
touch "$work/steering"
(
    sleep 0.82
    for _ in 1 2 3 4 5 6 7 8; do
        [ -e "$work/steering" ] || break
        tap x Down; sleep 0.06; tap d Left; sleep 1.16
        [ -e "$work/steering" ] || break
        tap x Down; sleep 0.06; tap a Right; sleep 1.16
    done
) &
driver=$!
sleep 1.5
running=$(measure)
# Still riding: the picture still changes.
a=$(xwd -id "$win" -silent | md5sum)
sleep 0.3
b=$(xwd -id "$win" -silent | md5sum)
[ "$a" != "$b" ] || { echo "the game ended before the measurement did: steer better"; exit 1; }
rm -f "$work/steering"
wait "$driver" 2>/dev/null
kill -0 "$pid" 2>/dev/null || { echo "blixo ended early"; cat "$work/out"; exit 1; }

echo "renderer: $renderer ($(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
printf '%-22s %6s %%\n' "title screen" "$title" "menu" "$menu" "game waiting for a key" "$waiting" "running game" "$running"

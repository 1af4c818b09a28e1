#!/usr/bin/env bash
# What the game costs the processor in a real window, screen by screen: the
# title, the menu, a game waiting for its first key and a running game of two
# computer-steered riders, each as a share of one core over the same window
# (every thread's schedstat, the X server beside it), with SDL's renderer as
# the program picks it and as the README's advice picks it by name. The tick
# probe counts the running game's ticks, so a game that ended during the
# window is an error, not a figure.
# Usage: bash bench/idle_cost.sh [SECONDS]   (default 10)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

secs=${1:-10}
delay=10
bench_scratch
pid=""
probe=""
# The X server of this run: the one that serves our display.
xvfb_pid=""
for p in $(pgrep -x Xvfb || true); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- "Xvfb $DISPLAY " && xvfb_pid=$p
done
[ -n "$xvfb_pid" ] || { echo "idle_cost: no X server for $DISPLAY" >&2; exit 1; }
offsets=$(tick_offsets "$BUILD/blixo")
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
# "GAME X" percentages of one core over $secs seconds.
measure() {
    local a0 x0 t0 a1 x1 t1
    a0=$(cpu_ns "$pid"); x0=$(cpu_ns "$xvfb_pid"); t0=$(date +%s%N)
    sleep "$secs"
    a1=$(cpu_ns "$pid"); x1=$(cpu_ns "$xvfb_pid"); t1=$(date +%s%N)
    awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.2f %.2f\n", 100 * a / t, 100 * x / t }'
}
cell() { echo "$1" | awk '{ printf "%.2f %% (%.2f %%)", $1, $2 }'; }

rows=""
# Each renderer as environment settings ("-": none).
for renderer in - SDL_RENDER_DRIVER=software SDL_RENDER_DRIVER=software,SDL_FRAMEBUFFER_ACCELERATION=0 SDL_RENDER_DRIVER=opengl; do
    unset SDL_RENDER_DRIVER SDL_FRAMEBUFFER_ACCELERATION
    [ "$renderer" = - ] || export ${renderer//,/ }
    "$BUILD/blixo" --seed=1 --mute "$delay" >"$work/out" 2>&1 &
    pid=$!
    win=$(window_of "$pid" '^BLIXO$')
    sleep 9                                  # the credit line and the sparkle
    title=$(measure)
    xdotool key --window "$win" Return
    sleep 1
    menu=$(measure)
    xdotool key --window "$win" n
    for _ in 1 2 3; do sleep 0.3; xdotool key --window "$win" Return; done
    sleep 0.5
    xdotool key --window "$win" g            # the set-up, waiting for a key
    sleep 1
    waiting=$(measure)
    # shellcheck disable=SC2086
    "$BUILD/bench/blixo_tickprobe" "$pid" "$(realpath "$BUILD/blixo")" $offsets >"$work/ticks" 2>"$work/probe" &
    probe=$!
    for _ in $(seq 50); do grep -q ready "$work/probe" && break; sleep 0.1; done
    xdotool key --window "$win" space
    sleep 1
    before=$(wc -l <"$work/ticks")
    running=$(measure)
    ticks=$(( $(wc -l <"$work/ticks") - before ))
    kill "$probe"; wait "$probe" || true; probe=""
    # Every tick of the window was a tick of the game (within 5 %).
    if [ "$ticks" -lt $(( secs * 1000 / delay * 95 / 100 )) ]; then
        echo "idle_cost: $ticks ticks in ${secs} s: the game did not run for the whole window" >&2
        exit 1
    fi
    kill -TERM "$pid"; wait "$pid" || true; pid=""
    label="as the program picks it"
    [ "$renderer" = - ] || label="\`${renderer//,/ }\`"
    rows+="| $label | $(cell "$title") | $(cell "$menu") | $(cell "$waiting") | $(cell "$running") | $ticks |"$'\n'
done

write_section screens <<EOF2
## CPU per screen

Measured $(machine).
The desktop backend under Xvfb (1024 × 768, window 960 × 720, \`--mute\`), one
core's share over ${secs} s on each screen from every thread's schedstat, the X
server's in brackets; the running game is two computer-steered riders at the
default delay of ${delay} ms, its ticks counted by the tick probe over the same
window (a game that ended in it would be an error). \`SDL_RENDER_DRIVER\`
chooses SDL's renderer by name; \`SDL_FRAMEBUFFER_ACCELERATION=0\` keeps the
window's own surface out of GL.

| renderer | title screen | menu | game waiting for a key | running game | ticks in the window |
|---|---|---|---|---|---|
${rows}
EOF2
cat bench/results/screens.md

#!/usr/bin/env bash
# Cost against the peers users would pick instead (Debian's armagetronad and
# gltron), each run alone under the same Xvfb with software rendering: CPU
# share and peak memory (RSS) at the menu and during play, and the time from
# start to the first frame, side by side with BLIXO in the same run.
# Usage: bash bench/peers.sh   (installs the two peers if they are missing)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_packages armagetronad gltron
bench_build

export LIBGL_ALWAYS_SOFTWARE=1
SECONDS_MEASURED=${SECONDS_MEASURED:-10}
work=$(mktemp -d)
pid=""
XVFB_PID=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
black_xvfb
xvfb_pid=$XVFB_PID
ticks_per_s=$(getconf CLK_TCK)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hwm_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# CPU share of the program (and of the X server) over SECONDS_MEASURED.
measure() {
    local a0 x0 t0 a1 x1 t1
    a0=$(cpu_ticks "$pid"); x0=$(cpu_ticks "$xvfb_pid"); t0=$(now_ms)
    sleep "$SECONDS_MEASURED"
    a1=$(cpu_ticks "$pid"); x1=$(cpu_ticks "$xvfb_pid"); t1=$(now_ms)
    awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) -v hz="$ticks_per_s" -v m="$(hwm_kb "$pid")" \
        'BEGIN { printf "%.1f %.1f %.1f\n", 100 * a / hz / (t / 1000), 100 * x / hz / (t / 1000), m / 1024 }'
}

keys() {
    local win=$1
    shift
    for k in "$@"; do
        case $k in
            sleep:*) sleep "${k#sleep:}" ;;
            *) xdotool key --window "$win" "$k" ;;
        esac
    done
}

# One program: NAME MENU_KEYS PLAY_KEYS COMMAND...; keys are words of
# "sleep:S" and key names, split at spaces.
results=""
program() {
    local name=$1 menu_keys=$2 play_keys=$3
    shift 3
    export HOME=$work/home-$name
    mkdir -p "$HOME"
    local start
    start=$(now_ms)
    "$@" >"$work/$name.out" 2>&1 &
    pid=$!
    local win=""
    for _ in $(seq 300); do
        # A launcher script runs the program as its child.
        local real=$pid
        local child
        child=$(pgrep -P "$pid" | head -n 1 || true)
        [ -n "$child" ] && real=$child
        win=$(xdotool search --onlyvisible --pid "$real" 2>/dev/null | head -n 1 || true)
        [ -n "$win" ] && { pid=$real; break; }
        sleep 0.05
    done
    [ -n "$win" ] || { echo "$name: no window" >&2; return 1; }
    # The screen's root is black: the first pixel drawn anywhere is the first
    # frame (programs show a black window first).
    local root first=""
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    for _ in $(seq 1000); do
        local shot
        shot=$("$BUILD/tests/blixo_picture" "$root" 2>/dev/null || true)
        # "W H X0 Y0 X1 Y1 SUM": something not black once X1 > 0.
        if [ -n "$shot" ] && [ "$(echo "$shot" | awk '{ print $5 }')" -gt 0 ]; then
            first=$(( $(now_ms) - start ))
            break
        fi
        sleep 0.01
    done
    local size
    size=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')
    # shellcheck disable=SC2086
    keys "$win" $menu_keys
    local menu play
    menu=$(measure)
    # shellcheck disable=SC2086
    keys "$win" $play_keys
    play=$(measure)
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    echo "$name ${first:-none} $size $menu $play" >&2
    results+="$name ${first:-0} $size $menu $play"$'\n'
}

program BLIXO "sleep:8.5 Return sleep:2" "n sleep:0.3 Return sleep:0.3 Return sleep:0.3 Return sleep:0.5 g sleep:0.5 space sleep:1" \
    "$BUILD/blixo" --seed=1
# The first screen of a new player is a menu (the language); then three
# Returns start a game against the computer.
program armagetronad "sleep:3" "Return sleep:1 Return sleep:1 Return sleep:3" /usr/games/armagetronad
program gltron "sleep:3" "Return sleep:0.5 Return sleep:3" /usr/games/gltron

table=$(echo -n "$results" | awk '
    { name[NR] = $1; first[NR] = $2; size[NR] = $3; mc[NR] = $4; mx[NR] = $5; mm[NR] = $6; pc[NR] = $7; px[NR] = $8; pm[NR] = $9 }
    function ratio(a, b) { return (b > 0) ? sprintf("%.2f", a / b) : "-" }
    END {
        print "| program | window | start to first frame | CPU at the menu (X server) | CPU in play (X server) | peak RSS at the menu | peak RSS in play |"
        print "|---|---|---|---|---|---|---|"
        for (i = 1; i <= NR; ++i)
            printf "| %s | %s | %d ms | %.1f %% (%.1f %%) | %.1f %% (%.1f %%) | %.1f MiB | %.1f MiB |\n", name[i], size[i], first[i], mc[i], mx[i], pc[i], px[i], mm[i], pm[i]
        print ""
        print "Each peer against BLIXO (the peer'"'"'s figure divided by BLIXO'"'"'s; CPU counts the program and the X server together):"
        print ""
        print "| program | start-up | CPU at the menu | CPU in play | peak RSS at the menu | peak RSS in play |"
        print "|---|---|---|---|---|---|"
        for (i = 2; i <= NR; ++i)
            printf "| %s | %s | %s | %s | %s | %s |\n", name[i], ratio(first[i], first[1]), ratio(mc[i] + mx[i], mc[1] + mx[1]), ratio(pc[i] + px[i], pc[1] + px[1]), ratio(mm[i], mm[1]), ratio(pm[i], pm[1])
    }')
versions=$(dpkg-query -W -f='${Package} ${Version}, ' armagetronad gltron | sed 's/, $//')

write_section peers <<EOF2
## Cost against the peers

Measured $(machine).
Each program alone under the same Xvfb (1024 × 768, 24 bits, black root) with
\`LIBGL_ALWAYS_SOFTWARE=1\`, one after the other in the same run, with a new
home folder each; CPU over ${SECONDS_MEASURED} s as a share of one core (from
/proc/PID/stat), peak RSS from VmHWM (the menu's figure is the peak up to the
end of the menu). Start-up: from the start of the process to the first frame
of its window that is not all black. Peers: ${versions}.
BLIXO at its menu, then playing a game of two computer-steered riders; the
peers at their first menu (armagetronad: the language choice a new player
sees first; gltron: its main menu), then playing a game against the computer.
A share above 100 % is more than one core: Mesa's software GL draws on many.

${table}
EOF2
cat bench/results/peers.md

#!/usr/bin/env bash
# Cost against the peers users would pick instead (Debian's armagetronad and
# gltron), each run alone under the same Xvfb with software rendering: CPU
# share (from schedstat, every thread) at the menu and in a game that is
# really being played, memory (RSS) while playing, and the time from start to
# the first frame, side by side with BLIXO in the same run.
# Usage: bash bench/peers.sh   (installs the two peers if they are missing)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_packages armagetronad gltron
bench_build

export LIBGL_ALWAYS_SOFTWARE=1
MENU_SECONDS=${MENU_SECONDS:-10}
# A peer's round ends within seconds once its player runs into a wall: the
# window in play is short enough to hold only play (schedstat counts in ns).
PLAY_SECONDS=${PLAY_SECONDS:-4}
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
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
now_ns() { date +%s%N; }
# Time on a processor of every thread of a process, in ns.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# What the screen shows (a checksum of its pixels): a GL window's own
# pixels do not always read back, the screen's do.
shot() { "$BUILD/tests/blixo_picture" "$root" 2>/dev/null | awk '{ print $7 }'; }

# CPU share of the program (and of the X server) over SECONDS, its RSS at the
# end and whether its picture changed in between ("moving" or "still").
measure() {
    local seconds=$1 win=$2 a0 x0 t0 a1 x1 t1 p0 p1
    p0=$(shot "$win")
    a0=$(cpu_ns "$pid"); x0=$(cpu_ns "$xvfb_pid"); t0=$(now_ns)
    sleep "$seconds"
    a1=$(cpu_ns "$pid"); x1=$(cpu_ns "$xvfb_pid"); t1=$(now_ns)
    p1=$(shot "$win")
    awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) -v m="$(status_kb "$pid" VmRSS)" \
        -v moving="$([ "$p0" != "$p1" ] && echo moving || echo still)" \
        'BEGIN { printf "%.2f %.2f %.1f %s\n", 100 * a / t, 100 * x / t, m / 1024, moving }'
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
    local first=""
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
    local menu play threads
    menu=$(measure "$MENU_SECONDS" "$win")
    # shellcheck disable=SC2086
    keys "$win" $play_keys
    play=$(measure "$PLAY_SECONDS" "$win")
    # The picture must move while the game is played (not paused, not over).
    case $play in *still) echo "$name: the game did not move while it was measured" >&2; return 1 ;; esac
    threads=$(ls /proc/"$pid"/task | wc -l)
    play="${play% *} $(status_kb "$pid" VmHWM | awk '{ printf "%.1f", $1 / 1024 }') $threads"
    menu=${menu% *}
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    echo "$name ${first:-none} $size $menu $play" >&2
    results+="$name ${first:-0} $size $menu $play"$'\n'
}

# BLIXO: the menu, then a game of two computer-steered riders (with
# --seed=1 it runs far longer than the window).
program BLIXO "sleep:8.5 Return sleep:2" "n sleep:0.3 Return sleep:0.3 Return sleep:0.3 Return sleep:0.5 g sleep:0.5 space sleep:1" \
    "$BUILD/blixo" --seed=1
# The first screen of a new player is a menu (the language); then three
# Returns start a game against the computer, after a count-down.
program armagetronad "sleep:3" "Return sleep:1 Return sleep:1 Return sleep:5" /usr/games/armagetronad
# Its main menu; Return twice starts a game that waits, paused, for a key.
program gltron "sleep:3" "Return sleep:0.5 Return sleep:1.5 space sleep:1" /usr/games/gltron

table=$(echo -n "$results" | awk '
    { name[NR] = $1; first[NR] = $2; size[NR] = $3; mc[NR] = $4; mx[NR] = $5; pc[NR] = $7; px[NR] = $8; pm[NR] = $9; ph[NR] = $10; th[NR] = $11 }
    function ratio(a, b) { return (b > 0) ? sprintf("%.1f", a / b) : "-" }
    END {
        print "| program | window | start to first frame | CPU at the menu (X server) | CPU in play (X server) | in play, both | RSS in play (peak) | threads |"
        print "|---|---|---|---|---|---|---|---|"
        for (i = 1; i <= NR; ++i)
            printf "| %s | %s | %d ms | %.2f %% (%.2f %%) | %.1f %% (%.1f %%) | %.1f %% | %.1f MiB (%.1f) | %d |\n", name[i], size[i], first[i], mc[i], mx[i], pc[i], px[i], pc[i] + px[i], pm[i], ph[i], th[i]
        print ""
        print "Each peer against BLIXO (the peer'"'"'s figure divided by BLIXO'"'"'s; CPU counts the program and the"
        print "X server together; at the menu BLIXO sleeps, and a ratio there would say nothing):"
        print ""
        print "| program | start to first frame | CPU in play | RSS in play |"
        print "|---|---|---|---|"
        for (i = 2; i <= NR; ++i)
            printf "| %s | %s | %s | %s |\n", name[i], ratio(first[i], first[1]), ratio(pc[i] + px[i], pc[1] + px[1]), ratio(pm[i], pm[1])
    }')
# shellcheck disable=SC2046
put_values peers $(echo -n "$results" | awk '{ printf "first_%s=%s rss_%s=%s cpu_%s=%.1f threads_%s=%s\n", $1, $2, $1, $9, $1, $7 + $8, $1, $11 }')
versions=$(dpkg-query -W -f='${Package} ${Version}, ' armagetronad gltron | sed 's/, $//')

write_section peers <<EOF2
## Cost against the peers

Measured $(machine).
Each program alone under the same Xvfb (1024 × 768, 24 bits, black root) with
\`LIBGL_ALWAYS_SOFTWARE=1\`, one after the other in the same run, with a new
home folder each. CPU as a share of one core, from every thread's schedstat
(ns), over ${MENU_SECONDS} s at the menu and ${PLAY_SECONDS} s in play (a window that holds only
play: the picture is checked to move over it); RSS (VmRSS) at the end of the
play window, its peak (VmHWM) in brackets. Start-up: from the start of the
process to the first frame of its window that is not all black. Peers:
${versions}. BLIXO at its menu, then playing a game of two computer-steered
riders; the peers at their first menu (armagetronad: the language choice a
new player sees first; gltron: its main menu), then a game against the
computer. A share above 100 % is more than one core: Mesa's software GL draws
on many threads.

${table}
EOF2
cat bench/results/peers.md

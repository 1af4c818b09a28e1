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
# BLIXO's game goes on far longer: its share in play is taken in this many
# windows one after the other (the machine's own noise moves a window's
# share by a tenth or more), the median and the range printed.
PLAY_WINDOWS=${PLAY_WINDOWS:-7}
# The frames shown are counted in a window of their own right after: the
# counter's damage reports cost the X server (a report sent, and its reader
# woken, each frame), which a player's screen does not pay.
FRAME_SECONDS=${FRAME_SECONDS:-2}
STARTS=${STARTS:-7}
bench_scratch
pid=""
black_xvfb
xvfb_pid=$XVFB_PID
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
now_ns() { date +%s%N; }
# Time on a processor of every thread of a process, in ns.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# What the screen shows (a checksum of its pixels): a GL window's own
# pixels do not always read back, the screen's do.
shot() { "$BUILD/tests/blixo_picture" "$root" 2>/dev/null | awk '{ print $7 }'; }

# CPU share of the program and of the X server over WINDOWS windows of
# SECONDS each: the window whose sum is the median (its program and X
# server shares), the lowest and highest sum; the RSS at the end; with
# FRAMES, the frames the X server showed a second (bench/frames.c) over
# FRAME_SECONDS after the windows; whether the picture changed over all of
# it ("moving" or "still").
measure() {
    local seconds=$1 win=$2 windows=$3 frames_too=$4 a0 x0 t0 a1 x1 t1 p0 p1 shares="" fps=0
    p0=$(shot "$win")
    for _ in $(seq "$windows"); do
        a0=$(cpu_ns "$pid"); x0=$(cpu_ns "$xvfb_pid"); t0=$(now_ns)
        sleep "$seconds"
        a1=$(cpu_ns "$pid"); x1=$(cpu_ns "$xvfb_pid"); t1=$(now_ns)
        shares+="$(awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) \
            'BEGIN { printf "%.4f %.4f %.4f", 100 * (a + x) / t, 100 * a / t, 100 * x / t }')"$'\n'
    done
    if [ "$frames_too" = frames ]; then
        "$BUILD/bench/blixo_frames" "$FRAME_SECONDS" >"$work/frames"
        read -r frames frame_secs _ <"$work/frames"
        fps=$(awk -v f="$frames" -v s="$frame_secs" 'BEGIN { printf "%.1f", f / s }')
    fi
    p1=$(shot "$win")
    echo -n "$shares" | sort -g | awk -v m="$(status_kb "$pid" VmRSS)" -v fps="$fps" \
        -v moving="$([ "$p0" != "$p1" ] && echo moving || echo still)" '
        { sum[NR] = $1; a[NR] = $2; x[NR] = $3 }
        END { k = int((NR + 1) / 2); printf "%.2f %.2f %.2f %.2f %d %.1f %s %s\n", a[k], x[k], sum[1], sum[NR], NR, m / 1024, fps, moving }'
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

# Ends a program (a launcher script's children with it), by its process id.
stop() {
    local p=$1 kids
    kids=$(pgrep -P "$p" || true)
    # shellcheck disable=SC2086
    kill -TERM "$p" $kids 2>/dev/null
    # shellcheck disable=SC2086
    for _ in $(seq 50); do kill -0 "$p" $kids 2>/dev/null || break; sleep 0.1; done
    # shellcheck disable=SC2086
    kill -KILL "$p" $kids 2>/dev/null || true
    wait "$p" 2>/dev/null || true
}

# One program: NAME WINDOWS MENU_KEYS PLAY_KEYS COMMAND...; keys are words
# of "sleep:S" and key names, split at spaces; WINDOWS of PLAY_SECONDS in play.
results=""
program() {
    local name=$1 windows=$2 menu_keys=$3 play_keys=$4
    shift 4
    # The first frame: bench/firstframe.c starts the program and tells when,
    # after its exec, the first pixel that is not black stood in one of its
    # windows on the X server (from the server's damage reports, each read
    # back), then leaves it running. STARTS starts first, each with a new
    # home folder, ended at once; then the one that is measured in use.
    local first="" win="" status=0 starts=""
    for i in $(seq "$STARTS"); do
        HOME=$work/home-$name-$i
        mkdir -p "$HOME"
        status=0
        "$BUILD/bench/blixo_firstframe" "$work/$name.first" "$@" >"$work/$name.out" 2>&1 || status=$?
        pid=$(sed -n 1p "$work/$name.first")
        starts+="$(sed -n 2p "$work/$name.first" | awk '{ print $1 }')"$'\n'
        stop "$pid"
        [ "$status" = 0 ] || { echo "$name: no first frame (firstframe: $status)" >&2; cat "$work/$name.out" >&2; return 1; }
    done
    export HOME=$work/home-$name
    mkdir -p "$HOME"
    # The median of the starts, the fastest and the slowest beside it.
    first=$(echo -n "$starts" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f %.1f %.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }')
    "$BUILD/bench/blixo_firstframe" "$work/$name.first" "$@" >"$work/$name.out" 2>&1 || status=$?
    pid=$(sed -n 1p "$work/$name.first")
    [ "$status" = 0 ] || { echo "$name: no first frame (firstframe: $status)" >&2; return 1; }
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
    local size
    size=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')
    # shellcheck disable=SC2086
    keys "$win" $menu_keys
    local menu play threads
    menu=$(measure "$MENU_SECONDS" "$win" 1 no | awk '{ print $1, $2 }')
    # shellcheck disable=SC2086
    keys "$win" $play_keys
    play=$(measure "$PLAY_SECONDS" "$win" "$windows" frames)
    # The picture must move while the game is played (not paused, not over).
    case $play in *still) echo "$name: the game did not move while it was measured" >&2; return 1 ;; esac
    threads=$(ls /proc/"$pid"/task | wc -l)
    play="${play% *} $(status_kb "$pid" VmHWM | awk '{ printf "%.1f", $1 / 1024 }') $threads"
    stop "$pid"
    pid=""
    echo "$name ${first// /,} $size $menu $play" >&2
    results+="$name ${first// /,} $size $menu $play"$'\n'
}

# BLIXO: the menu, then a game of two computer-steered riders (with
# --seed=1 it runs far longer than the windows).
program BLIXO "$PLAY_WINDOWS" "sleep:8.5 Return sleep:2" "n sleep:0.3 Return sleep:0.3 Return sleep:0.3 Return sleep:0.5 g sleep:0.5 space sleep:1" \
    "$BUILD/blixo" --seed=1
# The first screen of a new player is a menu (the language); then three
# Returns start a game against the computer, after a count-down.
program armagetronad 1 "sleep:3" "Return sleep:1 Return sleep:1 Return sleep:5" /usr/games/armagetronad
# Its main menu; Return twice starts a game that waits, paused, for a key.
program gltron 1 "sleep:3" "Return sleep:0.5 Return sleep:1.5 space sleep:1" /usr/games/gltron

table=$(echo -n "$results" | awk '
    { name[NR] = $1; split($2, f, ","); first[NR] = f[1]; lo[NR] = f[2]; hi[NR] = f[3]; size[NR] = $3; mc[NR] = $4; mx[NR] = $5
      pc[NR] = $6; px[NR] = $7; low[NR] = $8; high[NR] = $9; n[NR] = $10; pm[NR] = $11; pf[NR] = $12; ph[NR] = $13; th[NR] = $14 }
    # The sum in play: one window, or the median of several with their range.
    function both(i) { return (n[i] > 1) ? sprintf("%.2f %% (%.2f–%.2f, %d windows)", pc[i] + px[i], low[i], high[i], n[i]) : sprintf("%.1f %%", pc[i] + px[i]) }
    function ratio(a, b) { return (b > 0) ? sprintf("%.1f", a / b) : "-" }
    # ms of processor a frame shown, the program and the X server together.
    function per_frame(i) { return (pf[i] > 0) ? sprintf("%.2f ms", 10 * (pc[i] + px[i]) / pf[i]) : "-" }
    END {
        print "| program | window | start to first frame | CPU at the menu (X server) | CPU in play (X server) | in play, both | frames shown a second in play | CPU a frame shown | RSS in play (peak) | threads |"
        print "|---|---|---|---|---|---|---|---|---|---|"
        for (i = 1; i <= NR; ++i)
            printf "| %s | %s | %.1f ms (%.1f–%.1f) | %.2f %% (%.2f %%) | %.2f %% (%.2f %%) | %s | %.1f | %s | %.1f MiB (%.1f) | %d |\n", name[i], size[i], first[i], lo[i], hi[i], mc[i], mx[i], pc[i], px[i], both(i), pf[i], per_frame(i), pm[i], ph[i], th[i]
        print ""
        print "Each peer against BLIXO (the peer'"'"'s figure divided by BLIXO'"'"'s; CPU counts the program and the"
        print "X server together; at the menu BLIXO sleeps, and a ratio there would say nothing):"
        print ""
        print "| program | start to first frame | CPU in play | CPU a frame shown | RSS in play |"
        print "|---|---|---|---|---|"
        for (i = 2; i <= NR; ++i)
            printf "| %s | %s | %s | %s | %s |\n", name[i], ratio(first[i], first[1]), ratio(pc[i] + px[i], pc[1] + px[1]),
                (pf[i] > 0 && pf[1] > 0) ? ratio((pc[i] + px[i]) / pf[i], (pc[1] + px[1]) / pf[1]) : "-", ratio(pm[i], pm[1])
    }')
# shellcheck disable=SC2046
put_values peers $(echo -n "$results" | awk '{ split($2, f, ","); $2 = f[1]; printf "first_%s=%s rss_%s=%s cpu_%s=%.2f cpu_low_%s=%.2f cpu_high_%s=%.2f cpu_windows_%s=%d threads_%s=%s fps_%s=%s frame_ms_%s=%.2f\n", $1, $2, $1, $11, $1, $6 + $7, $1, $8, $1, $9, $1, $10, $1, $14, $1, $12, $1, ($12 > 0) ? 10 * ($6 + $7) / $12 : 0 }')
versions=$(dpkg-query -W -f='${Package} ${Version}, ' armagetronad gltron | sed 's/, $//')

write_section peers <<EOF2
## Cost against the peers

Measured $(machine).
Each program alone under the same Xvfb (1024 × 768, 24 bits, black root) with
\`LIBGL_ALWAYS_SOFTWARE=1\`, one after the other in the same run, with a new
home folder each. CPU as a share of one core, from every thread's schedstat
(ns), over ${MENU_SECONDS} s at the menu and ${PLAY_SECONDS} s in play (a window that holds only
play: the picture is checked to move over it), BLIXO's in play in ${PLAY_WINDOWS} such windows one
after the other, the median and the range over them given (the machine moves a window's
share by a tenth or more); RSS (VmRSS) at the end of the
play, its peak (VmHWM) in brackets. Start-up: from the program's exec
to the first pixel of its windows that is not black, on the X server
(\`bench/firstframe.c\`: the server's damage reports on every window that
appears, each drawn area read back at once with XGetImage, the frame's
moment the arrival of the report it was drawn with; no polling): the median
of ${STARTS} starts, each with a new home folder, the fastest and slowest in
brackets. Peers:
${versions}. BLIXO at its menu, then playing a game of two computer-steered
riders; the peers at their first menu (armagetronad: the language choice a
new player sees first; gltron: its main menu), then a game against the
computer. A share above 100 % is more than one core: Mesa's software GL draws
on many threads. Frames shown: the X server's damage reports over ${FRAME_SECONDS} s right
after the CPU windows, a burst of them one frame (\`bench/frames.c\`), counted apart
from the CPU because the counter's reports cost the X server (about a
quarter of a point with BLIXO's 50 frames a second); BLIXO shows a frame
when its picture changes, the peers draw as fast as they can (no vsync on
Xvfb), so the processor a frame shown compares the work, the share compares
the bill. Taken at the X server: Xvfb has no compositor and no vsync, and
what a desktop's compositor adds is not in these figures.

${table}

Where BLIXO's share in play goes (2026-12-25, this machine, a running game
at delay 10; perf at 5 and 10 kHz on the game's thread and on the X server,
strace, uprobes and every thread's schedstat): in play the game has one
thread, a tick is one wake-up of it (100 a second) and a present one
wake-up of the X server (50 a second); nothing else wakes either. A sleep
is one wait on the X connection to the nanosecond, to the tick's end; SDL
is asked for its events only when the server sent some, when SDL holds
some, at each wait's end while a controller is plugged in, and otherwise
twice a second (it was every 50 ms: about 65 system calls a second less);
a rider's changed pixels go to the server in the requests themselves, a
box for each run of changed columns, with no wait for an answer: about
200 bytes a present, where one box as wide as all the changes of a band
of rows sent 9 to 10 KB of unchanged pixels a present while the two riders
rode level (the X server's share fell by about a tenth of a point). On this
machine, a virtual one, a loop that does nothing but sleep 10 ms takes
0.73 to 0.76 % of a core (75 µs a wake-up): the 150 wake-ups a second
alone are about 1.1 points of the sum, and the X server's share is little
more than its 50. Of the game thread's samples about half are the wait
(the wake-up itself), a quarter the present (most of it the kernel waking
the X server), a sixth the backend's own work at a tick (the clock, about
ten readings a tick, the changed rows of the picture, the look for
events) and a twentieth the game. Side by side with the build before (the
same cores and minutes): alternated in one Xvfb, 18 windows of 4 s each,
1.79–2.50 % (mean 2.10) against 1.73–2.60 % (mean 2.24); both at once,
each with an Xvfb of its own, 16 windows, 1.09–2.01 % (mean 1.59) against
1.46–2.10 % (mean 1.82). This script's seven windows, in runs minutes
apart the same evening: 1.58–2.03 % (median 1.74) and 1.34–1.64 % (median
1.36). The same build moves by a third of a point from minute to minute
(the machine's other guests): the goal of under 2 % in every window is met
in most runs, not in all of them.
EOF2
cat bench/results/peers.md

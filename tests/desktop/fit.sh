#!/usr/bin/env bash
# A window asked larger than the display opens at the largest scale that fits
# the usable area with the window manager's frame, and says so on stderr.
# Usage: XVFB_SCREEN=1024x740x24 on_xvfb.sh fit.sh BLIXO
set -u

blixo=$1
. "$(dirname "$0")/../common.sh"
need xdotool xwininfo xprop openbox
need_display
fail() {
    echo "FAIL: $*"
    [ -s "$work/err" ] && { echo "--- stderr"; tail -n 20 "$work/err"; }
    exit 1
}

start_wm
read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')

# Options, then the window's client size and the scale the message names
# (- for none: the window was not made smaller).
check() {
    local want_w=$2 want_h=$3 want_scale=$4
    # shellcheck disable=SC2086
    "$blixo" --mute $1 >/dev/null 2>"$work/err" &
    pid=$!
    local win
    # This run's window, not the one before it, which may still be there.
    win=$(window_of "$pid") || fail "$1: no window named BLIXO appeared"
    local w="" h="" x="" y="" ext="" WIDTH="" HEIGHT="" X="" Y=""
    # Framed and at its size: up to 30 s, as a busy window manager is slow.
    for _ in $(seq 300); do
        eval "$(xdotool getwindowgeometry --shell "$win")"
        w=$WIDTH h=$HEIGHT x=$X y=$Y
        ext=$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
        [ "$w x $h" = "$want_w x $want_h" ] && [ -n "$ext" ] && break
        sleep 0.1
    done
    [ "$w x $h" = "$want_w x $want_h" ] || fail "$1: window $w x $h, want $want_w x $want_h"
    IFS=, read -r left right top bottom <<<"$ext"
    # The whole frame on screen, title bar included.
    [ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] &&
        [ $((x + w + right)) -le "$screen_w" ] && [ $((y + h + bottom)) -le "$screen_h" ] ||
        fail "$1: frame at $((x - left)),$((y - top)) to $((x + w + right)),$((y + h + bottom)) leaves the $screen_w x $screen_h screen"
    if [ "$want_scale" = - ]; then
        ! grep -q "does not fit" "$work/err" || fail "$1: fits, yet stderr says it does not"
    else
        grep -q "does not fit the display ($screen_w x $screen_h usable): scale $want_scale, $want_w x $want_h" "$work/err" ||
            fail "$1: no word of the fitted scale on stderr"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null
}

# The display is 740 rows high: scale 3 (720) fits only without the frame.
[ "$screen_h" = 740 ] || fail "the virtual screen is $screen_w x $screen_h, want a height of 740 (XVFB_SCREEN)"
check "--scale=5" 640 480 2
check "--scale=10 --pixel-perfect" 960 600 3
check "--scale=3" 640 480 2
check "--scale=2" 640 480 -
check "--scale=3 --pixel-perfect" 960 600 -
echo "PASS"

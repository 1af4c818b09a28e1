#!/usr/bin/env bash
# The game in a real window on a virtual X server: it opens at its size, with
# the class its menu entry names, shows its picture 4:3 in any window, takes
# a key, and quits with 0 when the window is closed the way a window manager
# closes it.
# Usage: on_xvfb.sh smoke.sh BLIXO WMCLOSE PICTURE
set -u

blixo=$1
wmclose=$2
picture=$3

. "$(dirname "$0")/../common.sh"
need xdotool xprop
need_display

fail() {
    echo "FAIL: $*"
    for f in blixo.out blixo.err; do
        [ -s "$work/$f" ] && { echo "--- $f"; tail -n 20 "$work/$f"; }
    done
    exit 1
}

"$blixo" >"$work/blixo.out" 2>"$work/blixo.err" &
blixo_pid=$!

win=$(window_of "$blixo_pid") || fail "no window named BLIXO appeared"
xdotool windowmove "$win" 0 0

# A dock ties the window to the menu entry by its class: the entry's name
# and its StartupWMClass.
entry=$(ls "$(dirname "$0")"/../../dist/*.desktop)
id=$(basename "$entry" .desktop)
grep -qx "StartupWMClass=$id" "$entry" || fail "the menu entry $entry has no StartupWMClass=$id"
class=$(xprop -id "$win" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$id\", \"$id\"" ] || fail "the window's class is not $id: $class"

# Waits up to $2 tenths of a second for the window's picture to match the
# pattern $1 (see picture.c for the fields); the last reading is in $shot.
shot=""
await() {
    for _ in $(seq "$2"); do
        shot=$("$picture" "$win" 2>/dev/null)
        [[ $shot =~ $1 ]] && return 0
        kill -0 "$blixo_pid" 2>/dev/null || fail "blixo ended early"
        sleep 0.1
    done
    return 1
}

# The title screen's frame runs along the edges of the whole picture, which
# at the default size fills the window.
await '^960 720 0 0 960 720 ' 300 || fail "no title screen filling a 960 x 720 window: $shot"
title=${shot##* }

# Wider and taller windows: the picture keeps 4:3, centred, bars black.
xdotool windowsize "$win" 1000 500
await '^1000 500 166 0 833 500 ' 150 || fail "wide window: want the picture at 166..833 x 0..500, got $shot"
xdotool windowsize "$win" 600 700
await '^600 700 0 125 600 575 ' 150 || fail "tall window: want the picture at 0..600 x 125..575, got $shot"
# Back at the start size the picture is the same, pixel for pixel.
xdotool windowsize "$win" 960 720
await "^960 720 0 0 960 720 $title\$" 150 || fail "back at 960 x 720 the picture differs: $shot"

# A key leaves the title screen.
xdotool key --window "$win" Return
for _ in $(seq 150); do
    shot=$("$picture" "$win" 2>/dev/null)
    [ "${shot##* }" != "$title" ] && break
    sleep 0.1
done
[ "${shot##* }" != "$title" ] || fail "Return did not leave the title screen"

"$wmclose" "$win" || fail "could not send WM_DELETE_WINDOW"
for _ in $(seq 50); do
    kill -0 "$blixo_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$blixo_pid" 2>/dev/null; then
    fail "blixo still runs 5 s after its window was closed"
fi
wait "$blixo_pid"
code=$?
[ "$code" = 0 ] || fail "blixo exited with $code after its window was closed"
echo "desktop smoke test passed on $DISPLAY"

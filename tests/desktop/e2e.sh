#!/usr/bin/env bash
# The game end to end in a real window on a virtual X server, driven by real
# key presses and releases: the title screen, the menu, a game in which
# player 1 turns right and player 2 rides into the top of the frame, the
# winner screen; F12's screenshots, Alt+Enter's full screen, Esc. The
# window's pixels, read back with xwd, must be the headless backend's
# pictures of the same keys; and the run's recording, replayed headless,
# must be the same run, pixel for pixel.
# Usage: on_xvfb.sh e2e.sh BLIXO
set -u

blixo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
wdump="python3 $here/window_dump.py"

. "$here/../common.sh"
need xdotool xwd xprop python3 openbox
need_display

fail() {
    echo "FAIL: $*"
    [ -s "$work/blixo.err" ] && { echo "--- blixo's stderr"; tail -n 20 "$work/blixo.err"; }
    exit 1
}

# The headless pictures of the same keys, at the screens that wait for a key.
cat >"$work/expected.script" <<'SCRIPT'
wait 7540
dump title.txt
press Enter
release Enter
wait 100
dump menu.txt
type x
wait 50
dump setup.txt
press Enter
release Enter
press D
wait 100
release D
wait 1500
type x
wait 50
dump winner.txt
screenshot winner.png
SCRIPT
mkdir "$work/expected"
(cd "$work/expected" && "$blixo" --headless=../expected.script --seed=7) || fail "the headless run failed"

mkdir "$work/run"
cd "$work/run" || exit 1
"$blixo" --seed=7 --mute --record=../run.rec >"$work/blixo.out" 2>"$work/blixo.err" &
pid=$!
win=$(window_of "$pid") || fail "no window named BLIXO appeared"
xdotool windowmove "$win" 0 0

# The window's picture as a dump, into $1.
capture() {
    xwd -id "$win" -silent >"$work/shot.xwd" 2>/dev/null && $wdump "$work/shot.xwd" "$1" 2>/dev/null
}
# Waits up to $2 seconds for the window to show the dump $1.
await() {
    local n
    for n in $(seq $(($2 * 5))); do
        capture "$work/now.txt" && cmp -s "$work/now.txt" "$1" && return 0
        kill -0 "$pid" 2>/dev/null || fail "blixo ended early"
        sleep 0.2
    done
    return 1
}
# The colour (0..3) of game pixel x, y in the dump $1.
pixel() { sed -n "$(($3 + 1))p" "$1" | cut -c "$(($2 + 1))"; }
differs() { # where the window's last picture differs from the dump $1
    python3 - "$work/now.txt" "$1" <<'PY'
import sys
a, b = (open(f).read().split("\n") for f in sys.argv[1:3])
bad = [(x, y) for y in range(min(len(a), len(b))) for x in range(min(len(a[y]), len(b[y]))) if a[y][x] != b[y][x]]
print(f"{len(bad)} pixels differ, first at {bad[:5]}")
PY
}

xwd -id "$win" -silent >"$work/shot.xwd" || fail "xwd cannot read the window"
read -r w h <<<"$($wdump --size "$work/shot.xwd")"
[ "$w $h" = "960 720" ] || fail "the window is $w x $h, not 960 x 720"

await "$work/expected/title.txt" 60 || fail "no title screen: $(differs "$work/expected/title.txt")"
xdotool key --window "$win" Return
await "$work/expected/menu.txt" 20 || fail "Return did not bring the menu: $(differs "$work/expected/menu.txt")"
[ "$(pixel "$work/now.txt" 0 0)$(pixel "$work/now.txt" 160 199)" = 11 ] || fail "the menu's frame is not light cyan"

xdotool key --window "$win" x
await "$work/expected/setup.txt" 20 || fail "x did not set up a game: $(differs "$work/expected/setup.txt")"
[ "$(pixel "$work/now.txt" 106 99)$(pixel "$work/now.txt" 212 99)" = 12 ] || fail "the riders are not at their start pixels"

# The riders set off; player 1 turns right at once and holds D a while. One
# xdotool for the three, as the headless run has them at one moment: a
# busy machine is slow to start a program, and the riders do not wait.
xdotool keydown --window "$win" Return keyup --window "$win" Return keydown --window "$win" d
sleep 0.3
xdotool keyup --window "$win" d
# Player 2 rides into the top of the frame within about a second: the
# picture then stands still until a key.
prev=""
for _ in $(seq 100); do
    sleep 0.3
    capture "$work/over.txt" || continue
    [ -n "$prev" ] && cmp -s "$work/over.txt" "$prev" && break
    cp "$work/over.txt" "$work/over.prev"
    prev="$work/over.prev"
done
over="$work/over.txt"
[ "$(pixel "$over" 106 99)" = 1 ] || fail "player 1's trail does not start at its start pixel"
python3 - "$over" <<'PY' || fail "player 1's trail does not turn right"
import sys
rows = open(sys.argv[1]).read().split("\n")
# Up from the start a few pixels at most, then right, in a straight row of cyan.
ok = any(all(rows[y][x] == "1" for x in range(106, 140)) and all(rows[yy][106] == "1" for yy in range(y, 100))
         for y in range(90, 100))
sys.exit(0 if ok else 1)
PY
[ "$(pixel "$over" 212 60)$(pixel "$over" 212 20)" = 22 ] || fail "player 2's trail does not go up"

xdotool key --window "$win" x
await "$work/expected/winner.txt" 20 || fail "x did not bring the winner screen: $(differs "$work/expected/winner.txt")"

# F12: two screenshots in the current folder, named in the title, and not a
# key of the game's (the winner screen stays).
xdotool key --window "$win" F12
shot=""
title=""
for _ in $(seq 300); do
    shot=$(ls blixo-*.png 2>/dev/null | grep -v -- '-4x3\.png$' | head -n 1)
    title=$(xdotool getwindowname "$win")
    [ -n "$shot" ] && [ -s "${shot%.png}-4x3.png" ] && [[ $title == *"$shot"* ]] && break
    sleep 0.1
done
[ -n "$shot" ] || fail "F12 saved no screenshot"
cmp -s "$shot" "$work/expected/winner.png" || fail "the screenshot $shot is not the winner screen's picture"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "${shot%.png}-4x3.png")
[ "$size" = "1600 1200" ] || fail "the 4:3 screenshot is $size, not 1600 x 1200"
[[ $title == *"$shot"* ]] || fail "the title does not name the screenshot: '$title'"

# Alt+Enter: full screen (the virtual screen is 1024 x 768) and back; the
# Enter never reaches the game. Full screen is the window manager's to give.
start_wm
xdotool windowactivate --sync "$win" 2>/dev/null
# Alt+Enter, then the window's size W x H within 10 s.
alt_enter_to() {
    WIDTH="" HEIGHT=""
    xdotool key --window "$win" alt+Return
    for _ in $(seq 100); do
        eval "$(xdotool getwindowgeometry --shell "$win")"
        [ "$WIDTH" = "$1" ] && break
        sleep 0.1
    done
    [ "$WIDTH x $HEIGHT" = "$1 x $2" ]
}
alt_enter_to 1024 768 || fail "Alt+Enter did not go to full screen: $WIDTH x $HEIGHT"
await "$work/expected/winner.txt" 10 || fail "the full screen does not show the winner screen: $(differs "$work/expected/winner.txt")"
alt_enter_to 960 720 || fail "Alt+Enter did not come back to the window: $WIDTH x $HEIGHT"
await "$work/expected/winner.txt" 10 || fail "Enter reached the game: $(differs "$work/expected/winner.txt")"

xdotool key --window "$win" Escape
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "blixo still runs 10 s after Esc at the winner screen"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "blixo exited with $code"

# The recording replayed headless, with what it says of seed and parameters:
# the same game picture at the end of the game and the same winner screen.
head -n 1 ../run.rec | grep -qx '# args: --seed=7' || fail "the recording's first line is '$(head -n 1 ../run.rec)'"
python3 - ../run.rec ../replay.script <<'PY' || fail "the recording has not the keys of the run"
import sys
lines = open(sys.argv[1]).read().split("\n")
esc = max(i for i, l in enumerate(lines) if l == "press 0x01")
x = max(i for i, l in enumerate(lines[:esc]) if l.startswith("press 0x2D"))
lines.insert(esc, "dump winner.txt")
lines.insert(x, "dump over.txt")
open(sys.argv[2], "w").write("\n".join(lines))
PY
mkdir ../replay
(cd ../replay && "$blixo" --headless=../replay.script) || fail "the replay failed"
cmp -s ../replay/over.txt "$over" || fail "the replay's game differs from the window's: $(cp "$over" "$work/now.txt"; differs ../replay/over.txt)"
cmp -s ../replay/winner.txt "$work/expected/winner.txt" || fail "the replay's winner screen differs"
echo "desktop end-to-end test passed on $DISPLAY"

#!/usr/bin/env bash
# A recording watched in a window (--replay): it ends on the headless
# replay's last picture, with the headless replay's tones at the same
# program times, whatever was done meanwhile: the game's keys typed, a
# pause (with keys typed in it), a faster speed. The title tells how the
# replay stands; Esc leaves it.
# Usage: on_xvfb.sh replay.sh BLIXO
set -u

blixo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
wdump="python3 $here/window_dump.py"

. "$here/../common.sh"
need xdotool xwd python3
need_display

fail() {
    echo "FAIL: $*"
    [ -s "$work/blixo.err" ] && { echo "--- blixo's stderr"; tail -n 20 "$work/blixo.err"; }
    exit 1
}
cd "$work" || exit 1

# A game with a power move, to the winner screen, recorded headless.
cat >game.script <<'SCRIPT'
wait 7540
press Enter
release Enter
wait 100
type s
wait 50
type x
wait 50
press Enter
release Enter
press D
wait 100
release D
press Ctrl
press D
wait 40
release D
release Ctrl
wait 1500
type x
wait 50
SCRIPT
"$blixo" --headless=game.script --seed=7 --record=game.rec || fail "the recording failed"
# Its headless replay, and the picture it ends on.
{ cat game.rec; echo "dump end.txt"; } >end.script
"$blixo" --headless=end.script --sound-log=headless.log || fail "the headless replay failed"

SDL_AUDIODRIVER=dummy "$blixo" --replay=game.rec --sound-log=window.log >blixo.out 2>blixo.err &
pid=$!
win=""
for _ in $(seq 300); do
    win=$(xdotool search --all --pid "$pid" --name '^BLIXO' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || fail "blixo ended early"
    sleep 0.1
done
[ -n "$win" ] || fail "no window appeared"
xdotool windowmove "$win" 0 0

# Waits up to $2 seconds for the title $1.
title_is() {
    local n
    for n in $(seq $(($2 * 10))); do
        [ "$(xdotool getwindowname "$win" 2>/dev/null)" = "$1" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "blixo ended early"
        sleep 0.1
    done
    return 1
}
title_is "BLIXO - replay" 10 || fail "the title is '$(xdotool getwindowname "$win")', not 'BLIXO - replay'"

# Keys of the game while the credit line runs and at the title: they would
# start a game, open the menu's commands, steer.
xdotool key --window "$win" Return p r Insert Delete Down w Return
xdotool key --window "$win" space
title_is "BLIXO - replay (paused)" 10 || fail "Space did not pause: '$(xdotool getwindowname "$win")'"
xdotool key --window "$win" Return x d
xdotool key --window "$win" space
title_is "BLIXO - replay" 10 || fail "Space did not go on: '$(xdotool getwindowname "$win")'"
xdotool key --window "$win" equal equal KP_Add
title_is "BLIXO - replay at 8x" 10 || fail "+ did not speed it up: '$(xdotool getwindowname "$win")'"
xdotool key --window "$win" a Up Return
title_is "BLIXO - replay ended" 60 || fail "the replay did not end: '$(xdotool getwindowname "$win")'"

xwd -id "$win" -silent >shot.xwd || fail "xwd cannot read the window"
$wdump shot.xwd window.txt || fail "the window's picture cannot be read"
cmp -s window.txt end.txt || fail "the window's last picture is not the headless replay's"

xdotool key --window "$win" Escape
ended_within 10 "$pid" || fail "blixo still runs 10 s after Esc"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "blixo exited with $code"
cmp -s window.log headless.log || fail "the window's tones are not the headless replay's: $(diff window.log headless.log | head -5)"
echo "ok: the window's replay is the headless replay's run"

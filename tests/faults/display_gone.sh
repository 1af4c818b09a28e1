#!/usr/bin/env bash
# The X server goes away under a running game (a virtual one of this test's
# own, stopped): the run ends as a closed window ends it, with exit code 0,
# one line on stderr, its recording and sound log in place and the sound
# stopped (the process is gone).
# Usage: display_gone.sh BLIXO
set -u
blixo=$1
. "$(dirname "$0")/../desktop/xvfb.sh"
. "$(dirname "$0")/../common.sh"
need xdotool xwd python3
at_end stop_xvfb
start_xvfb || { echo "FAIL: no X server could be started"; exit 1; }
cd "$work" || exit 1
screen_at 7540 title.txt "$blixo" || { echo "FAIL: the headless run failed"; exit 1; }
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio" "$blixo" --seed=7 --scale=1 --record=rec --sound-log=sound >out 2>err &
pid=$!
# After the credit line, at the title that waits for a key.
win=$(window_of "$pid") || { echo "FAIL: no window"; cat out err; exit 1; }
shows "$win" title.txt 40 || { echo "FAIL: the window did not show the title"; cat out err; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the run ended before the server did"; cat out err; exit 1; }
stop_xvfb
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "FAIL: still running 5 s after the X server went"; exit 1; fi
wait "$pid"
code=$?
status=0
[ "$code" = 0 ] || { echo "FAIL: exit code $code, want 0"; status=1; }
want="blixo: the connection to the display was lost"
[ "$(cat err)" = "$want" ] || { echo "FAIL: stderr is not the one line '$want':"; cat err; status=1; }
[ -s out ] && { echo "FAIL: printed on stdout:"; cat out; status=1; }
case $(tail -n 1 rec 2>/dev/null) in
    close | "# the run ended here, waiting for a key") ;;
    *) echo "FAIL: the recording is not there or not ended:"; tail -n 3 rec; status=1 ;;
esac
[ -s sound ] || { echo "FAIL: no sound log"; status=1; }
[ "$status" = 0 ] && echo "ok: exit 0, '$(cat err)', recording and sound log kept"
exit $status

#!/usr/bin/env bash
# The window destroyed by another program (xdotool windowclose) under a window
# manager: the program says so in one line and ends with exit code 0 within a
# few seconds, every time. With a window manager the destruction races with
# the manager's own requests about the window, so it is tried several times,
# at different moments of the run.
# Usage: on_xvfb.sh destroyed_under_wm.sh BLIXO [TRIALS]
set -u

blixo=$1
trials=${2:-8}
. "$(dirname "$0")/../common.sh"
need xdotool openbox
need_display
start_wm

want="blixo: the window was destroyed by another program"
status=0
for n in $(seq "$trials"); do
    dir=$work/$n
    mkdir -p "$dir"
    "$blixo" --scale=1 --mute --record="$dir/run.rec" >"$dir/out" 2>"$dir/err" &
    pid=$!
    win=$(window_of "$pid") || { echo "FAIL ($n): no window"; status=1; kill -KILL "$pid"; wait "$pid"; continue; }
    # Some trials wait for the window to be framed and shown, some destroy it
    # while the manager is still taking it in.
    if [ $((n % 2)) = 0 ]; then
        for _ in $(seq 100); do
            xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | grep -q = && break
            sleep 0.05
        done
    fi
    xdotool windowclose "$win" 2>/dev/null
    if ! ended_within 5 "$pid"; then
        echo "FAIL ($n): still running 5 s after its window was destroyed; stack:"
        cat "/proc/$pid/task/"*/stack 2>/dev/null | head -n 10
        kill -KILL "$pid"
        wait "$pid"
        status=1
        continue
    fi
    wait "$pid"
    code=$?
    if [ "$code" != 0 ]; then
        echo "FAIL ($n): exit code $code, want 0"; cat "$dir/out" "$dir/err"; status=1
    elif [ "$(cat "$dir/err")" != "$want" ] || [ -s "$dir/out" ]; then
        echo "FAIL ($n): printed, instead of the one line:"; cat "$dir/out" "$dir/err"; status=1
    elif ! tail -n 1 "$dir/run.rec" | grep -qx "close\|# the run ended here, waiting for a key"; then
        echo "FAIL ($n): the recording is not ended:"; tail -n 3 "$dir/run.rec"; status=1
    fi
done
[ "$status" = 0 ] && echo "PASS: $trials windows destroyed, every run ended"
exit $status

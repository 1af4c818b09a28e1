#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end a headless run as a closed window does:
# promptly, with exit code 0, the recording ended by its close and the sound
# log in place (empty: the credit line sounds nothing, and a close adds no
# silence to a silent speaker). The run is made long in real time by
# screenshots of the text screen (its waits take no real time).
# Usage: headless_signals.sh BLIXO
set -u
blixo=$1
. "$(dirname "$0")/../common.sh"
for _ in $(seq 4000); do printf 'screenshot shot.png\nwait 1\n'; done >"$work/long.script"
cd "$work" || exit 1
status=0
for sig in TERM INT HUP; do
    rm -f "$work/rec" "$work/sound" "$work/shot.png"
    "$blixo" --headless="$work/long.script" --record=rec --sound-log=sound >"$work/out" 2>"$work/err" &
    pid=$!
    # The first screenshot: the run is under way, its signal handlers in place.
    for _ in $(seq 300); do
        [ -e "$work/shot.png" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$pid" 2>/dev/null || [ ! -e "$work/shot.png" ]; then
        echo "FAIL (SIG$sig): the run ended or wrote no screenshot before the signal: $(cat "$work/err")"; status=1; continue
    fi
    start=$(date +%s%N)
    kill -"$sig" "$pid"
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL (SIG$sig): still running 3 s after the signal"; status=1
        kill -KILL "$pid"; wait "$pid" 2>/dev/null; continue
    fi
    wait "$pid"
    code=$?
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ "$code" != 0 ]; then
        echo "FAIL (SIG$sig): exit code $code, want 0"; cat "$work/err"; status=1
    elif [ -s "$work/err" ]; then
        echo "FAIL (SIG$sig): stderr not empty:"; cat "$work/err"; status=1
    elif [ "$(tail -n 1 "$work/rec" 2>/dev/null)" != close ] || [ ! -e "$work/sound" ] || [ -s "$work/sound" ]; then
        echo "FAIL (SIG$sig): the recording does not end with close, or its sound log is missing or not empty:"
        tail -n 3 "$work/rec" "$work/sound"; status=1
    else
        echo "ok (SIG$sig): exit 0 after $ms ms"
    fi
done
exit $status

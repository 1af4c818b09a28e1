#!/usr/bin/env bash
# The program run as a person runs it, without the test suite's environment
# (no leak suppressions, no renderer chosen): opened, closed, exit code 0 and
# nothing printed. For the sanitizer build, whose leak check runs at exit.
# Usage: on_xvfb.sh by_hand.sh BLIXO WMCLOSE
set -u
blixo=$1
wmclose=$2
. "$(dirname "$0")/../common.sh"
need xdotool
env -u LSAN_OPTIONS -u ASAN_OPTIONS -u SDL_RENDER_DRIVER -u SDL_FRAMEBUFFER_ACCELERATION \
    "$blixo" --scale=1 >"$work/out" 2>"$work/err" &
pid=$!
win=$(window_of "$pid") || { echo "FAIL: no window"; exit 1; }
sleep 2
"$wmclose" "$win"
wait "$pid"
code=$?
if [ "$code" != 0 ] || [ -s "$work/out" ] || [ -s "$work/err" ]; then
    echo "FAIL: exit code $code (want 0), and printed:"; cat "$work/out" "$work/err"; exit 1
fi
echo "ok: exit 0, nothing printed"

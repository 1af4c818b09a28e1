#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual X server of its own, started on
# a free display number and stopped afterwards, whatever the command does.
# Usage: on_xvfb.sh COMMAND [ARGS...]
set -u

for tool in Xvfb xdpyinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (packages xvfb, x11-utils: 'make deps')"
        exit 1
    fi
done

log=$(mktemp)
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display number nobody uses: a running server holds its lock file. Two
# runs may race for one number: the server whose process id is in the lock
# file has it, the other exits and its run tries the next.
display=""
for n in $(seq 90 140); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    # -noreset: the server stays up as clients come and go between checks.
    Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
        owner=$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -d ' \n')
        if [ "$owner" = "$xvfb_pid" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
            display=":$n"
            break
        fi
        sleep 0.1
    done
    [ -n "$display" ] && break
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
done
if [ -z "$display" ]; then
    echo "FAIL: no X server could be started"
    cat "$log"
    exit 1
fi

DISPLAY=$display "$@"

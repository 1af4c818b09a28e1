#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual X server of its own, started on
# a free display number and stopped afterwards, whatever the command does.
# Usage: on_xvfb.sh COMMAND [ARGS...]
set -u

for tool in Xvfb xdpyinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (packages xvfb, x11-utils: 'make test-deps')"
        exit 1
    fi
done

. "$(dirname "$0")/xvfb.sh"
# The window's settings of whoever runs the tests stay out of them.
XDG_CONFIG_HOME=$(mktemp -d) || exit 1
export XDG_CONFIG_HOME
trap 'stop_xvfb; rm -rf "$XDG_CONFIG_HOME"' EXIT
trap 'exit 130' INT TERM

if ! start_xvfb; then
    echo "FAIL: no X server could be started"
    cat "$XVFB_LOG"
    exit 1
fi

"$@"

#!/usr/bin/env bash
# Without a display the desktop game says so in one line that names the
# headless option, and exits with 1, whether DISPLAY is unset or leads
# nowhere.
# Usage: no_display.sh BLIXO
set -u
blixo=$1
. "$(dirname "$0")/../common.sh"
status=0

check() {
    local label=$1
    shift
    timeout 20 "$@" >"$work/out" 2>"$work/err"
    local code=$?
    local lines
    lines=$(wc -l <"$work/err")
    if [ "$code" != 1 ]; then
        echo "FAIL ($label): exit code $code, want 1"; status=1
    fi
    if [ "$lines" != 1 ] || ! grep -q -- '--headless' "$work/err"; then
        echo "FAIL ($label): want one line naming --headless on stderr, got:"; cat "$work/err"; status=1
    fi
    if [ -s "$work/out" ]; then
        echo "FAIL ($label): stdout not empty:"; cat "$work/out"; status=1
    fi
    [ "$status" = 0 ] && echo "ok ($label): $(cat "$work/err")"
}

check "DISPLAY unset" env -u DISPLAY -u WAYLAND_DISPLAY "$blixo"
# A display number with no server behind it, above those the tests' own
# servers take (xvfb.sh: 90 to 199).
n=200
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
check "DISPLAY :$n without a server" env -u WAYLAND_DISPLAY DISPLAY=":$n" "$blixo" --seed=1 25
exit $status

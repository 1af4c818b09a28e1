#!/usr/bin/env bash
# Two real windows in one shared run, on a virtual X server: the host's and a
# joiner's, each taking real key presses (xdotool) in its own window. At
# every screen that waits for a key both windows show the same pixels; the
# joiner's keys change the host's screen; the two recordings are one run.
# A second run is joined late, seconds after it began.
# Usage: on_xvfb.sh windows.sh BLIXO
set -u

blixo=$(realpath "$1")
# More options for the hosts, which choose the run's mode (--rollback=MS,
# --net-delay=MS).
read -r -a more <<<"${BLIXO_NET_OPTIONS:-}"
. "$(dirname "$0")/../common.sh"
need xdotool xwd xprop python3 openbox
need_display
fail() {
    echo "FAIL: $*"
    for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 10 "$f"; }; done
    exit 1
}
cd "$work" || exit 1

# Ready before the first window: SDL waits without end for a window that
# was mapped while the window manager started up, and never shown.
start_wm
"$blixo" --host=0 --code=W1ND0W --peers=1 --seed=7 --mute --scale=1 --record=host.rec "${more[@]}" >host.out 2>host.err &
hpid=$!
# The window opens first, which takes a busy machine a while.
port=$(port_in host.out) || fail "the host gave no port"
hw=$(window_of "$hpid") || fail "no host window"
"$blixo" --join=127.0.0.1:"$port" --code=W1ND0W --mute --scale=1 --record=join.rec >join.out 2>join.err &
jpid=$!
jw=$(window_of "$jpid") || fail "no joiner window"
xdotool windowmove "$hw" 0 0
xdotool windowmove "$jw" 400 0

# Waits up to $2 seconds until both windows show one picture, other than
# the one kept as $3, and go on showing it a second later (the two windows
# in lockstep are alike in a game too, for a moment); keeps it as $1.
both() {
    local n same=""
    for n in $(seq "$2"); do
        if picture_of "$hw" "$1.host" && picture_of "$jw" "$1.join" && cmp -s "$1.host" "$1.join" &&
            ! cmp -s "$1.host" "${3:-none}.host"; then
            [ -n "$same" ] && cmp -s "$1.host" "$1.before" && return 0
            cp "$1.host" "$1.before"
            same=1
        else
            same=""
        fi
        sleep 1
    done
    fail "$1: the windows differ"
}
keys() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    sleep 0.2
    shift
    for k in "$@"; do
        xdotool keydown "$k"
        sleep 0.05
        xdotool keyup "$k"
        sleep 0.05
    done
}

both title 40
keys "$hw" Return
both menu 20 title
# The joiner's key changes the menu on both screens.
keys "$jw" x
both setup 20 menu
# Enter from the joiner starts the game; its Down steers player 2.
keys "$jw" Return Down
both over 20 setup
keys "$hw" Escape
# Esc at the winners' table: held as the table waits for a key, it ends the run.
both winner 20 over
keys "$hw" Escape
# Esc at the end ends the run on both machines, as at one keyboard.
ended_within 5 "$jpid" || fail "the joiner goes on after the run's end"
wait "$jpid" || fail "the joiner ended with $?"
# The host's recording is put in place when the host has ended too.
ended_within 5 "$hpid" || fail "the host goes on after the run's end"
wait "$hpid" || fail "the host ended with $?"
cmp -s host.rec join.rec || { diff host.rec join.rec | head; fail "the recordings differ"; }
grep -q "^press 0x50" host.rec || fail "the joiner's Down is not in the run"

# A machine that joins a run already going catches up with it, shows what
# the host shows and plays from then on, also while the run stands at the
# title (the run's time goes on, no key comes); one that drops and joins
# again does the same. Asked to end from outside (SIGTERM, as at logout),
# both machines end at once.
"$blixo" --host=0 --code=W1ND0W --mute --scale=1 "${more[@]}" >host2.out 2>host2.err &
h2=$!
port=$(port_in host2.out) || fail "the second host gave no port"
hw=$(window_of "$h2") || fail "no second host window"
xdotool windowmove "$hw" 0 0
# The run has not waited for anyone: it stands at the title.
for _ in $(seq 60); do
    picture_of "$hw" at_title.host && cmp -s at_title.host title.host && break
    sleep 0.5
done
cmp -s at_title.host title.host || fail "the second host shows no title"
late() {
    "$blixo" --join=127.0.0.1:"$port" --code=W1ND0W --mute --scale=1 >"$1.out" 2>"$1.err" &
    j2=$!
    jw=$(window_of "$j2") || fail "no window of $1"
    xdotool windowmove "$jw" 400 0
}
late join2
both late_title 40
grep -q "catching up" join2.err || fail "the late joiner did not catch up: $(cat join2.err)"
keys "$jw" Return
both late_menu 20 late_title
# Dropped without a word, and back.
kill -KILL "$j2"
wait "$j2" 2>/dev/null
late join3
both late_again 20 late_title
cmp -s late_again.host late_menu.host || fail "the machine that came back shows another screen"
keys "$jw" x
both late_setup 20 late_menu
kill -TERM "$h2" "$j2"
ended_within 5 "$h2" "$j2"
kill -0 "$h2" 2>/dev/null && fail "the host goes on after SIGTERM"
kill -0 "$j2" 2>/dev/null && fail "the joiner goes on after SIGTERM"
wait "$h2" || fail "the host ended with $? after SIGTERM"
echo "windows: 1 passed, 0 failed"

#!/usr/bin/env bash
# The wire in a game played ahead of the stream: two real windows with
# --rollback in one run, the joiner's connection through the benchmark's
# delaying link (20 ms each way), a game of computer riders. Over 5 s of the
# game each way carries at most 30 messages a second and under 2 KB a second
# with the TCP/IP headers of its segments; and when the host ends the run in
# the game the two recordings are still one run.
# Usage: on_xvfb.sh wire_rate.sh BLIXO
set -u

blixo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
need xdotool xwd python3
need_display
fail() {
    echo "FAIL: $*"
    for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 10 "$f"; }; done
    exit 1
}
cd "$work" || exit 1

"$blixo" --host=0 --code=R4TE --peers=1 --seed=7 --mute --scale=1 --rollback=250 --record=host.rec >host.out 2>host.err &
hpid=$!
port=$(port_in host.out) || fail "the host gave no port"
lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$here/../../bench/netlink.py" "$lport" "$port" 20 0 0 counts &
lpid=$!
at_end "kill $lpid 2>/dev/null"
for _ in $(seq 100); do [ -s counts ] && break; sleep 0.1; done
[ -s counts ] || fail "the link did not come up"
hw=$(window_of "$hpid") || fail "no host window"
"$blixo" --join=127.0.0.1:"$lport" --code=R4TE --mute --scale=1 --record=join.rec >join.out 2>join.err &
jpid=$!
jw=$(window_of "$jpid") || fail "no joiner window"
xdotool windowmove "$hw" 0 0
xdotool windowmove "$jw" 400 0

# Waits up to $2 s until the host's window shows a picture other than the one
# kept as $3 that stands for a second; keeps it as $1.
settled() {
    local before=""
    for _ in $(seq "$2"); do
        picture_of "$hw" "$1" || { sleep 1; continue; }
        if ! cmp -s "$1" "${3:-none}" && [ -n "$before" ] && cmp -s "$1" "$before"; then return 0; fi
        cp "$1" "$1.before"
        before="$1.before"
        sleep 1
    done
    fail "$1: the host's window did not settle"
}
# Waits up to $2 s until the host's window differs from the picture kept as $1.
changed() {
    for _ in $(seq $(( $2 * 10 ))); do
        picture_of "$hw" now && ! cmp -s now "$1" && return 0
        sleep 0.1
    done
    fail "the host's window stays as $1"
}
key() { xdotool key --window "$hw" "$1"; }

settled title 40
key Return
settled menu 20 title
# Three empty names: the computer steers every rider.
key n
settled names 20 menu
for _ in 1 2 3; do
    picture_of "$hw" name
    key Return
    changed name 10
done
settled setup 20 names
key g
changed setup 10
picture_of "$hw" arena
key space
# The riders are off once the arena moves.
changed arena 10
read -r -a a <counts
# Deliberate: a span of play to count over, not a wait for something.
sleep 5
read -r -a b <counts
# Each way: frames a second, wire bytes a second (52 bytes of headers for
# each segment the link read).
read -r up down wup wdown < <(awk -v a="${a[*]}" -v b="${b[*]}" 'BEGIN { split(a, x, " "); split(b, y, " "); t = y[3] - x[3];
    printf "%.1f %.1f %.0f %.0f\n", (y[4] - x[4]) / t, (y[5] - x[5]) / t,
        (y[1] - x[1] + 52 * (y[6] - x[6])) / t, (y[2] - x[2] + 52 * (y[7] - x[7])) / t }')
echo "in the game: joiner to host $up messages/s, $wup bytes/s; host to joiner $down messages/s, $wdown bytes/s"
awk -v u="$up" -v d="$down" 'BEGIN { exit !(u > 0 && d > 0) }' || fail "nothing went over the link"
awk -v u="$up" -v d="$down" 'BEGIN { exit !(u <= 30 && d <= 30) }' || fail "more than 30 messages a second"
awk -v u="$wup" -v d="$wdown" 'BEGIN { exit !(u < 2048 && d < 2048) }' || fail "2 KB a second or more on the wire"

# The host asked to end in the game (as its window closed): its end is the
# run's, on both machines at the same moment.
kill -TERM "$hpid"
ended_within 10 "$jpid" "$hpid" || fail "the run did not end"
wait "$jpid" || fail "the joiner ended with $?"
wait "$hpid" || fail "the host ended with $?"
grep -q "rollbacks" host.err || fail "the host did not play ahead: $(cat host.err)"
cmp -s host.rec join.rec || { diff host.rec join.rec | head; fail "the recordings differ"; }
echo "wire_rate: passed"

#!/usr/bin/env bash
# Network play as its players get it: two real windows under Xvfb in one
# shared run, the joiner's connection through a link of the benchmark's own
# (bench/netlink.py: delay, jitter, and segments held back as if lost) on the
# loopback. For each link: the input delay the host chose, the waits for the
# stream (stalls) per minute and the desyncs, and the bytes per second each
# machine sends, in the menu and in games of computer riders. Then the time
# a machine joining after 10 minutes of run needs to catch up, and the host's
# processor with 3 players and 10 watchers.
# Usage: bash bench/net.sh
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_on_xvfb "$0" "$@"

bench_scratch
blixo=$BUILD/blixo
py=/usr/bin/python3
counts() { cat "$work/counts"; }
# Bytes per second each way between two readings of the link's counts.
rate() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); t = y[3] - x[3];
    printf "%.0f / %.0f", (y[1] - x[1]) / t, (y[2] - x[2]) / t }'; }
# The menu's three empty names give the computer all riders; g starts.
pilots() {
    xdotool key --window "$1" n
    for _ in 1 2 3; do sleep 0.3; xdotool key --window "$1" Return; done
    sleep 0.5
    xdotool key --window "$1" g
}

rows=""
# delay ms, jitter ms, share held back, and the input delay when not the
# host's choice.
for link in "0 0 0" "20 0 0" "40 30 0" "40 30 0 160" "20 0 0.02"; do
    read -r delay jitter loss fixed <<<"$link"
    "$blixo" --host=0 --code=BENCH --peers=1 --seed=3 --mute --scale=1 --stats ${fixed:+--net-delay=$fixed} \
        >"$work/host.out" 2>"$work/host.err" &
    hpid=$!
    hport=$(port_of "$work/host.out")
    lport=$(free_port)
    $py bench/netlink.py "$lport" "$hport" "$delay" "$jitter" "$loss" "$work/counts" &
    lpid=$!
    sleep 0.3
    "$blixo" --join=127.0.0.1:"$lport" --code=BENCH --mute --scale=1 --stats 2>"$work/join.err" &
    jpid=$!
    hw=$(window_of "$hpid" '^BLIXO( - .*)?$')
    sleep 9
    xdotool key --window "$hw" Return      # the title, to the menu
    sleep 2
    a=$(counts)
    sleep 10
    b=$(counts)
    idle=$(rate "$a" "$b")
    pilots "$hw"
    sleep 1
    a=$(counts)
    end=$(( $(date +%s) + 30 ))
    while [ "$(date +%s)" -lt "$end" ]; do
        xdotool key --window "$hw" space   # sets the riders off, and the next game
        sleep 1
    done
    b=$(counts)
    play=$(rate "$a" "$b")
    xdotool key --window "$hw" Escape
    sleep 0.5
    kill -TERM "$hpid" "$jpid" 2>/dev/null || true
    hrc=0; wait "$hpid" || hrc=$?
    jrc=0; wait "$jpid" || jrc=$?
    kill -TERM "$lpid"; wait "$lpid" || true
    cat "$work/host.err" "$work/join.err" >&2
    desyncs=$(cat "$work/host.err" "$work/join.err" | grep -c "desync" || true)
    # The link fits in the input delay when its longest round trip and a
    # step of horizons (10 ms) do; the goal for stalls is there.
    row=$(cat "$work/host.err" "$work/join.err" | awk -v link="$delay ms + 0..$jitter ms, $loss held${fixed:+ (delay set)}" \
        -v trip=$((2 * (delay + jitter) + 10)) -v held="$loss" -v idle="$idle" -v play="$play" -v d="$desyncs" '
        function fast(rates) { split(rates, r, " / "); return r[1] < 2048 && r[2] < 2048 }
        /network: input delay/ { delay = $5; n += $7; ms += $9; secs = $14; if ($21 > most) most = $21 }
        END {
            fits = delay >= trip && held == 0
            per = n / (secs / 60) / 2
            stalls = fits ? (per <= 5 ? "yes" : "**no**") : "— (does not fit)"
            printf "| %s | %d ms | %s | %.1f | %.0f ms | %.0f ms | %s | %s | %d | %s | %s | %s |\n", link, delay,
                fits ? "yes" : "no", per, ms / (secs / 60) / 2, most, idle, play, d, stalls,
                fast(idle) && fast(play) ? "yes" : "**no**", d == 0 ? "yes" : "**no**"
        }')
    rows+="$row"$'\n'
done

# Catching up: a run of 10 minutes of computer riders, set off every second;
# the test's own player (bench/netlink.py is not needed) lets the host run it
# at full speed, then a machine joins and catches up.
{
    echo "wait 7540"; echo "press Enter"; echo "release Enter"; echo "wait 500"
    echo "type n"; for _ in 1 2 3; do echo "wait 300"; echo "press Enter"; echo "release Enter"; done
    echo "wait 500"; echo "type g"
    for _ in $(seq 600); do echo "wait 1000"; echo "type \" \""; done
    echo "wait 100000"; echo "close"
} >"$work/long.script"
sed -i 's/^type " "$/press Space\nrelease Space/' "$work/long.script"
"$blixo" --headless="$work/long.script" --host=0 --code=BENCH --peers=1 >"$work/long.out" 2>/dev/null &
lport=$(port_of "$work/long.out")
# The wire's version, as the program speaks it.
version=$(sed -n 's/^constexpr std::uint8_t kVersion = \([0-9]*\);/\1/p' src/net/wire.h)
$py - "$lport" "$blixo" "$work" "$version" >"$work/catchup" <<'PY'
import asyncio, subprocess, sys, time
import websockets
port, blixo, work, version = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
def var(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80); v >>= 7
    out.append(v); return bytes(out)
async def main():
    ws = await websockets.connect("ws://127.0.0.1:%d/play" % port, max_size=None, ping_interval=None)
    await ws.send(bytes([1]) + b"BLXO" + bytes([version, 1, 0, 5]) + b"BENCH")
    # Promises go no further than the host takes past the final time.
    final, promised = 0, 0
    while final < 610_000:
        want = min(620_000, final + 9_000)
        if want > promised:
            await ws.send(bytes([5]) + var(want))
            promised = want
        m = await ws.recv()
        if m[0] == 11:
            await ws.send(bytes([12]) + m[1:])
        if m[0] == 7:
            final, shift = 0, 0
            for b in m[1:]:
                final |= (b & 0x7F) << shift; shift += 7
    late = subprocess.run([blixo, "--headless=/dev/null", "--join=127.0.0.1:%d" % port, "--code=BENCH", "--watch"],
                          stderr=subprocess.PIPE, text=True, timeout=120)
    print(late.stderr)
    await ws.close()
asyncio.run(main())
PY
catchup=$(sed -n 's/.*caught up with the run at \([0-9.]*\) s of program time in \([0-9]*\) ms.*/\1 s of run in \2 ms/p' "$work/catchup")

# The host's processor: its window and games of computer riders, with two
# more players and ten watchers (headless machines that only follow).
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
"$blixo" --host=0 --code=BENCH --peers=2 --seed=3 --mute --scale=1 >"$work/busy.out" 2>/dev/null &
hpid=$!
hport=$(port_of "$work/busy.out")
echo "wait 3600000" >"$work/idle.script"
for n in 1 2; do "$blixo" --headless="$work/idle.script" --join=127.0.0.1:"$hport" --code=BENCH 2>/dev/null & done
for n in $(seq 10); do "$blixo" --headless="$work/idle.script" --join=127.0.0.1:"$hport" --code=BENCH --watch 2>/dev/null & done
hw=$(window_of "$hpid" '^BLIXO( - .*)?$')
sleep 9
xdotool key --window "$hw" Return
sleep 1
pilots "$hw"
sleep 1
tick=$(getconf CLK_TCK)
c0=$(cpu_of "$hpid"); t0=$(date +%s.%N)
end=$(( $(date +%s) + 20 ))
while [ "$(date +%s)" -lt "$end" ]; do xdotool key --window "$hw" space; sleep 1; done
c1=$(cpu_of "$hpid"); t1=$(date +%s.%N)
busy=$(awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$tick" 'BEGIN { printf "%.1f %%", 100 * (c1 - c0) / hz / (t1 - t0) }')

write_section net <<EOF2
## Network play

Measured $(machine).
Two windows under Xvfb in one shared run (\`bench/net.sh\`): the host's and a
joiner's, whose connection goes through a link of the benchmark's own on the
loopback (\`bench/netlink.py\`: a delay each way, plus a random jitter, plus
a share of segments held back 200 ms more, as a lost TCP segment is until it
is sent again). 10 s in the menu, then 30 s of games of three computer riders
set off by a key every second. The input delay is the one the host chose from
the round trips it measured, or set (\`--net-delay\`); the link fits in it when
its longest round trip (twice the delay and jitter) and a step of horizons
(10 ms) do, and no segment is held back. A stall is a wait of a machine for
the stream beyond its own sleep (per machine and minute of the run, and the
longest of either machine); bytes per second as each machine sends them
(WebSocket frames and their TCP payload, joiner / host).
Goals: no desync; under 2 KB/s per machine; stalls rare (at most 5 a minute)
where the link fits in the input delay.

| link (each way) | input delay | fits | stalls / min | stalled / min | longest | bytes/s in the menu, joiner / host | bytes/s in play, joiner / host | desyncs | stalls ≤ 5 / min | < 2 KB/s | no desync |
|---|---|---|---|---|---|---|---|---|---|---|---|
$rows
Before (2026-12-23 07:04 UTC, this machine): 156 stalls a minute of about 2 ms
each on the clean link (input delay 31 ms), 8.3 through 20 ms (93 ms), 5.5
through 40 + 0..30 ms (220 ms), 329 with segments held back; about 370 / 310
bytes a second. Traced: after a wait (the menu's, or a stall) the window's
clock caught up the time waited, so the machine ahead of the other ran into
the end of the stream at every step of the other's horizons (25 ms then) and
waited there, in some runs at every step (1006 stalls in 54 s). Now the waits
for the stream are not caught up (the machine ahead falls back until the
stream comes in time), horizons go out on a 10 ms grid, and the input delay
is the longest round trip but one of five, as much again as they varied, a
step and 10 ms. The stalls left are the first tick after a key that ended a
wait (the wait ends just where the others' horizons stand: a millisecond or
two) and pauses of the link or the machines beyond the delay (a trace showed
this benchmark's own link pausing for 90 ms on the loaded machine). Held-back
segments cost 200 ms each, beyond these delays; the link holds a share of
every chunk it forwards, so 100 messages a second (40 before) meet more of
them, where TCP would send most lost segments again after the next three.

A machine that joins a run after 10 minutes of games catches up (the whole
shared stream from program time 0, at full speed, without picture or sound):
${catchup:-not measured}. Goal: a few seconds at most.

The host's processor with its window, two more players and ten watchers
(headless machines that follow the run) during games of computer riders:
$busy of one core. Goal: the game's own cost plus little.
EOF2
cat bench/RESULTS.md | sed -n '/## Network play/,$p'

#!/usr/bin/env bash
# Rollback (--rollback=MS) against lockstep, as the players get them: two real
# windows under Xvfb in one shared run, the joiner's connection through the
# benchmark's own delaying link (bench/netlink.py) on the loopback, both modes
# side by side for each link. The joiner's player turns by XTest key presses
# in the joiner's window (bench/keylat.c); for each turn, the time to the
# first changed pixel of the joiner's own window and of the host's. Then, per
# mode, what each machine says of its run (--stats: stalls, rollbacks), its
# processor, the desyncs, and the messages and bytes each way through the
# link; and for two links, the wire in games of computer riders alone.
# Usage: bash bench/rollback.sh   (TURNS=100 a cell; AHEAD=350 the host's --rollback;
#   LINKS, LOCKSTEP_LINKS, PLAY_LINKS: "DELAY:JITTER ..." for the turns, those
#   also in lockstep, and for the wire in play)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
# Two windows of the default size side by side.
export XVFB_SCREEN=${XVFB_SCREEN:-2000x800x24}
bench_on_xvfb "$0" "$@"

bench_scratch
blixo=$BUILD/blixo
py=/usr/bin/python3
TURNS=${TURNS:-100}
AHEAD=${AHEAD:-350}
LINKS=${LINKS-"0:0 20:0 50:0 100:0 0:30 20:30 50:30 100:30"}
# Lockstep beside it on these (its turns show an input delay late, a few a
# game: 100 of them take minutes where the delay is long).
LOCKSTEP_LINKS=${LOCKSTEP_LINKS-"0:0 20:0 50:0 50:30"}
TICK=10
# One refresh of a 60 Hz display.
REFRESH=16.7
# The menu to a game with a second between keys: outside a game a machine
# with --rollback plays in lockstep at an input delay of 1 ms, where the
# run's time moves on a step a round trip, and keys close together come in
# the run closer still.
to_game_slowly() { TO_GAME_PAUSE=1 to_game "$@"; }
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Starts a run of the mode ($1) through a link ($2 ms each way, 0..$3 ms
# jitter): $hpid, $jpid, $lpid, the windows $hw, $jw; the title screen stands.
start_run() {
    local mode=$1 delay=$2 jitter=$3 ahead=--rollback=0
    [ "$mode" = rollback ] && ahead=--rollback=$AHEAD
    "$blixo" --host=0 --code=BENCH --peers=1 --seat=2 --seed=3 --mute --stats $ahead ${4:+--pilot=$4} \
        >"$work/host.out" 2>"$work/host.err" &
    hpid=$!
    local hport lport
    hport=$(port_of "$work/host.out")
    lport=$(free_port)
    $py bench/netlink.py "$lport" "$hport" "$delay" "$jitter" 0 "$work/counts" &
    lpid=$!
    for _ in $(seq 50); do [ -s "$work/counts" ] && break; sleep 0.1; done
    "$blixo" --join=127.0.0.1:"$lport" --code=BENCH --seat=1 --mute --stats 2>"$work/join.err" &
    jpid=$!
    hw=$(window_of "$hpid" '^BLIXO( - .*)?$')
    jw=$(window_of "$jpid" '^BLIXO( - .*)?$')
    xdotool windowmove "$hw" 0 0
    xdotool windowmove "$jw" 1000 0
    # The credits, to the title.
    sleep 8.5
}
end_run() {
    xdotool key --window "$hw" Escape
    sleep 0.5
    kill -TERM "$hpid" "$jpid" 2>/dev/null || true
    wait "$hpid" || true
    wait "$jpid" || true
    kill -TERM "$lpid"; wait "$lpid" || true
    rm -f "$work/counts"
}
# Messages, payload and wire bytes a second each way between two readings
# of the link's counts (joiner to host, then host to joiner). A read of the
# link is a TCP segment (or more that came together), each with 52 bytes of
# IPv4 and TCP headers (with timestamps); pure ACKs are not counted.
wire() {
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); t = y[3] - x[3];
        for (k = 1; k <= 2; ++k) {
            m[k] = (y[3 + k] - x[3 + k]) / t; p[k] = (y[k] - x[k]) / t
            w[k] = p[k] + 52 * (y[5 + k] - x[5 + k]) / t
        }
        printf "%.1f %.1f %.0f %.0f %.0f %.0f\n", m[1], m[2], p[1], p[2], w[1], w[2] }'
}

rows="" cpu_rows="" wire_rows=""
# For the summary: played ahead, the worst link of each figure.
worst_own="0 -" worst_other="-1000 0 0 -" worst_wire="0 -"
# Of two lines, the one whose first figure is the larger.
most() { printf '%s\n%s\n' "$1" "$2" | sort -g -k1 | tail -n 1; }
for link in $LINKS; do
    delay=${link%:*} jitter=${link#*:}
    modes=rollback
    # Side by side, each first by turns.
    if [[ " $LOCKSTEP_LINKS " == *" $link "* ]]; then
        modes="lockstep rollback"
        [ $(( (delay + jitter) / 10 % 2 )) = 1 ] && modes="rollback lockstep"
    fi
    for mode in $modes; do
        start_run "$mode" "$delay" "$jitter"
        # Player 1 (the joiner's) is a person, the computer steers player 2.
        to_game_slowly "$hw" alfa "" ""
        # How late a turn may show: the input delay the host may choose
        # (a round trip and its jitter twice over, at most 200 ms), and more.
        reach=$(( 2 * (2 * (delay + jitter) + 20) + 120 ))
        # Played ahead, a turn shows at once, but a game's first turns may
        # show at the input delay outside a game (the stamps kept at its last
        # promise when the delay becomes shorter): at most 200 ms, and more.
        d_out=$(( 2 * (2 * (delay + jitter) + 20) ))
        [ "$d_out" -gt 200 ] && d_out=200
        [ "$mode" = rollback ] && reach=$(( d_out + 100 ))
        : >"$work/ms"
        games=0
        read -r -a w0 <"$work/counts"
        c_h0=$(cpu_of "$hpid") c_j0=$(cpu_of "$jpid") t0=$(date +%s.%N)
        while [ "$(wc -l <"$work/ms")" -lt "$TURNS" ] && [ "$games" -lt 60 ]; do
            games=$((games + 1))
            status=0
            "$BUILD/bench/blixo_keylat" "$jw" "$TICK" $(( TURNS - $(wc -l <"$work/ms") )) w a space "$reach" "$hw" \
                >>"$work/ms" 2>>"$work/keylat" || status=$?
            [ "$status" = 0 ] || [ "$status" = 3 ] || { cat "$work/keylat" "$work"/*.err >&2; exit 1; }
            # The game is over: past the arena and the winner screen to a new game.
            sleep 1
            xdotool key --window "$hw" Return
            sleep 1
            xdotool key --window "$hw" Return
            sleep 1
            xdotool key --window "$hw" g
            sleep 1
        done
        c_h1=$(cpu_of "$hpid") c_j1=$(cpu_of "$jpid") t1=$(date +%s.%N)
        read -r -a w1 <"$work/counts"
        end_run
        cat "$work/keylat" "$work/host.err" "$work/join.err" >&2
        : >"$work/keylat"
        read -r m_up m_down _ _ b_up b_down < <(wire "${w0[*]}" "${w1[*]}")
        cpu=$(awk -v a="$c_h0" -v b="$c_h1" -v c="$c_j0" -v d="$c_j1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
            'BEGIN { printf "%.1f %% / %.1f %%", 100 * (d - c) / hz / (t1 - t0), 100 * (b - a) / hz / (t1 - t0) }')
        desyncs=$(cat "$work/host.err" "$work/join.err" | grep -c "desync" || true)
        own_bound=$(awk -v r="$REFRESH" -v t="$TICK" 'BEGIN { printf "%.1f", t + r }')
        other_bound=$(awk -v r="$REFRESH" -v t="$TICK" -v d="$delay" -v j="$jitter" 'BEGIN { printf "%.1f", d + j + t + r }')
        read -r n _ own_med own_p95 _ own_max _ < <(awk '{ print $1 }' "$work/ms" | summary)
        missed=$(awk '$2 < 0' "$work/ms" | wc -l)
        read -r _ _ oth_med oth_p95 _ oth_max _ < <(awk '$2 >= 0 { print $2 }' "$work/ms" | summary)
        input_delay=$(sed -n 's/.*input delay \([0-9]*\) ms.*/\1/p' "$work/host.err" | head -n 1)
        per_min() { awk -v f="$1" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", f * 60 / (t1 - t0) }'; }
        st_j=$(sed -n 's/.*; \([0-9]*\) stalls.*/\1/p' "$work/join.err" | head -n 1)
        st_h=$(sed -n 's/.*; \([0-9]*\) stalls.*/\1/p' "$work/host.err" | head -n 1)
        ls_j=$(sed -n 's/.*the longest \([0-9]*\) ms$/\1/p' "$work/join.err" | head -n 1)
        ls_h=$(sed -n 's/.*the longest \([0-9]*\) ms$/\1/p' "$work/host.err" | head -n 1)
        rb() { sed -n 's/.*; \([0-9]*\) rollbacks, [0-9]* ticks played again, the longest \([0-9]*\) ticks in \([0-9]*\) us.*/\1 \2 \3/p' "$1" | head -n 1; }
        read -r rb_j lt_j lu_j < <(rb "$work/join.err"; echo)
        read -r rb_h lt_h lu_h < <(rb "$work/host.err"; echo)
        rollbacks="—"
        [ "$mode" = rollback ] && rollbacks="$(per_min "${rb_j:-0}" | awk '{ printf "%.1f", $1 / 60 }') / $(per_min "${rb_h:-0}" | awk '{ printf "%.1f", $1 / 60 }'); ${lt_j:-0} ticks ${lu_j:-0} µs / ${lt_h:-0} ticks ${lu_h:-0} µs"
        met() { awk -v p="$1" -v b="$2" 'BEGIN { print (p <= b) ? "yes" : "**no**" }'; }
        if [ "$mode" = rollback ]; then
            worst_own=$(most "$worst_own" "$own_p95 $delay+0..$jitter")
            over=$(awk -v p="$oth_p95" -v b="$other_bound" 'BEGIN { print p - b }')
            worst_other=$(most "$worst_other" "$over $oth_p95 $other_bound $delay+0..$jitter")
        fi
        rows+="| $delay + 0..$jitter ms | $mode | ${input_delay:-?} ms | $n ($games games) | $own_med / **$own_p95** / $own_max ms | $own_bound ms | $(met "$own_p95" "$own_bound") | $oth_med / **$oth_p95** / $oth_max ms ($missed not seen) | $other_bound ms | $(met "$oth_p95" "$other_bound") |"$'\n'
        cpu_rows+="| $delay + 0..$jitter ms | $mode | $rollbacks | $(per_min "${st_j:-0}") / $(per_min "${st_h:-0}") (longest ${ls_j:-0} / ${ls_h:-0} ms) | $cpu | $desyncs | $m_up / $m_down | $b_up / $b_down |"$'\n'
    done
done

# The wire in play: games of computer riders alone (no person's keys), a key
# that sets them off every second, 20 s.
for link in ${PLAY_LINKS:-20:0 50:30}; do
    delay=${link%:*} jitter=${link#*:}
    for mode in ${PLAY_MODES:-lockstep rollback}; do
        # Riders of level 2, whose games last long.
        start_run "$mode" "$delay" "$jitter" 2
        to_game_slowly "$hw" "" "" ""
        read -r -a w0 <"$work/counts"
        end=$(( $(date +%s) + 20 ))
        while [ "$(date +%s)" -lt "$end" ]; do xdotool key --window "$hw" space; sleep 1; done
        read -r -a w1 <"$work/counts"
        end_run
        cat "$work/host.err" "$work/join.err" >&2
        read -r m_up m_down p_up p_down b_up b_down < <(wire "${w0[*]}" "${w1[*]}")
        ok=$(awk -v a="$m_up" -v b="$m_down" -v c="$b_up" -v d="$b_down" \
            'BEGIN { print (a <= 30 && b <= 30) ? "yes" : "**no**", (c < 2048 && d < 2048) ? "yes" : "**no**" }')
        if [ "$mode" = rollback ]; then
            either=$(awk -v a="$m_up" -v b="$m_down" 'BEGIN { print (a > b) ? a : b }')
            worst_wire=$(most "$worst_wire" "$either $delay+0..$jitter")
        fi
        wire_rows+="| $delay + 0..$jitter ms | $mode | $m_up / $m_down | $p_up / $p_down | $b_up / $b_down | ${ok% *} | ${ok#* } |"$'\n'
    done
done

read -r own_p95 own_link <<<"$worst_own"
read -r _ oth_p95 oth_bound oth_link <<<"$worst_other"
read -r wire_most wire_link <<<"$worst_wire"
put_values rollback "ahead_own_p95=$own_p95" "ahead_own_link='$own_link'" "ahead_own_bound=$(awk -v r="$REFRESH" -v t="$TICK" 'BEGIN { printf "%.1f", t + r }')" \
    "ahead_other_p95=$oth_p95" "ahead_other_bound=$oth_bound" "ahead_other_link='$oth_link'" \
    "ahead_wire=$wire_most" "ahead_wire_link='$wire_link'"

write_section rollback <<EOF2
## Rollback against lockstep

Measured $(machine).
Two windows of the default size (960 × 720) under Xvfb in one shared run
(\`bench/rollback.sh\`), taken at the X server (Xvfb has no compositor and no
vsync: a desktop's compositor and a display's refresh are not in these
figures). The host plays seat 2 (the computer steers it), the joiner seat 1,
whose connection goes through the benchmark's own link on the loopback
(\`bench/netlink.py\`: the delay each way, plus a random jitter). For each
link both modes, one after the other in the same run: lockstep
(\`--rollback=0\` on the host: the input delay it chose) and
\`--rollback=$AHEAD\` (the input delay 1 ms inside a game; outside one
the delay chosen as in lockstep, the column's figure); played ahead, the
host forwards each machine's keys to the other as they come, so a turn
shows on the other screen before it is final. The joiner's player turns
by XTest key presses in the joiner's
window (\`bench/keylat.c\`, the game's tick 10 ms); for each turn the time to
the first changed pixel of the strip beside the track, in the joiner's own
window and in the host's. Goals (p95): the joiner's own turn within one
tick and one 60 Hz refresh ($TICK + $REFRESH ms); on the host's screen within
the one-way latency at its longest (the delay and the jitter) and the same. Figures
median / p95 / max.

| link (each way) | mode | input delay | turns | joiner's own turn | goal | met | on the host's screen | goal | met |
|---|---|---|---|---|---|---|---|---|---|
$rows
Over the same turns: the times a second each machine went back and played
ticks again, and the longest of them (ticks, and µs to load and play them);
the waits for the stream a minute (stalls); the processor of each machine
(a share of one core, the window's drawing included); desyncs (goal 0);
messages (WebSocket frames) and wire bytes a second each way, joiner to
host / host to joiner, the bytes with 52 bytes of IPv4 and TCP headers for
each segment the link read (pure ACKs not counted). A player turning as fast
as this benchmark (several turns a second) sends more than one in play does:
each turn is a press, a release and a horizon.

| link | mode | rollbacks / s, joiner / host; the longest | stalls / min, joiner / host | CPU, joiner / host | desyncs | messages / s | wire bytes / s |
|---|---|---|---|---|---|---|---|
$cpu_rows
The wire in play, games of computer riders alone set off by a key every
second (20 s): messages, payload bytes and wire bytes a second each way,
joiner to host / host to joiner. Goal: at most 30 messages a second and under
2 KB/s on the wire each way.

| link | mode | messages / s | payload bytes / s | wire bytes / s | ≤ 30 / s | < 2 KB/s |
|---|---|---|---|---|---|---|
$wire_rows
EOF2
cat "$RESULTS_DIR/rollback.md"

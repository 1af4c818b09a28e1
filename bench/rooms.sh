#!/usr/bin/env bash
# One room server (blixo --server, Release) pinned to one core, with many
# rooms of three playing machines on the loopback: its processor time and
# memory a room, the bytes a room sends and gets a second, and the most
# rooms the core holds with no room stalled. The machines are
# bench/room_load.cpp's (the game's protocol as a playing machine speaks it,
# at real time); a few rooms have two real headless blixo machines each
# besides, for what a real one costs and that their runs stay exact.
# Usage: bash bench/rooms.sh [ROOMS...]   (default 50 100 150 200 300 500 1000)
#   SERVER_CORE (default the last core), LOAD_CORES (default the rest),
#   SECONDS_MEASURED (at each count, default 10), REAL_ROOMS (default 20),
#   LOAD_POLL_MS (default 1: the load's threads take what came once a
#   millisecond; 0: each is woken by every message, which on the loopback
#   the server's core pays for: the most rooms held is measured so too)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
counts=${*:-50 100 150 200 300 500 1000}
last=$(( $(nproc --all) - 1 ))
server_core=${SERVER_CORE:-$last}
load_cores=${LOAD_CORES:-0-$(( last - 1 ))}
seconds=${SECONDS_MEASURED:-10}
real_rooms=${REAL_ROOMS:-20}
# A stall: a room whose stream's final time fell this far behind real time.
stall_ms=100
# The rooms' run-ahead (RUN_AHEAD=0: lockstep, every horizon on the 10 ms grid).
run_ahead=${RUN_AHEAD:-350}
export RUN_AHEAD=$run_ahead
poll_ms=${LOAD_POLL_MS:-1}
export LOAD_POLL_MS=$poll_ms

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBLIXO_BENCH=ON -DBLIXO_SITE=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-6}" --target blixo blixo_room_load >/dev/null
bench_scratch
load_before=$(cut -d" " -f1-3 /proc/loadavg)

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_server() {
    port=$(free_port)
    taskset -c "$server_core" "$BUILD/blixo" --server="$port" >"$work/server.out" 2>"$work/server.err" &
    server=$!
    for _ in $(seq 100); do
        grep -q "serving rooms on port $port" "$work/server.out" 2>/dev/null && break
        sleep 0.05
    done
    idle_rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$server/status")
}
stop_server() {
    kill -TERM "$server"
    wait "$server" || true
}
value() { sed -n "s/^$1=//p" "$2"; }

# --- Real headless machines: two in each of REAL_ROOMS rooms, the third
# machine of each room the load's, pacing the run at real time.
start_server
codes=$work/codes
taskset -c "$load_cores" "$BUILD/bench/blixo_room_load" "$port" "$real_rooms" 6 1 "$server" "$real_rooms" "$codes" \
    >"$work/real.out" 2>&1 &
load=$!
for _ in $(seq 600); do [ -f "$codes" ] && break; sleep 0.05; done
real_pids=()
n=0
while read -r code; do
    for seat in a b; do
        mkdir -p "$work/real/$n$seat"
        printf 'wait 7000\ndump end.txt\nwait 100\nclose\n' >"$work/real/$n$seat/m.script"
        (cd "$work/real/$n$seat" && exec taskset -c "$load_cores" "$OLDPWD/$BUILD/blixo" --headless=m.script \
            --join="127.0.0.1:$port" --code="$code" >/dev/null 2>err) &
        real_pids+=($!)
    done
    n=$((n + 1))
done <"$codes"
# Their memory and processor time once the runs are on.
sleep 4
pss=0 rss=0 cpu0=0
for p in "${real_pids[@]}"; do
    pss=$(( pss + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup") ))
    rss=$(( rss + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status") ))
    cpu0=$(( cpu0 + $(awk '{print $14 + $15}' "/proc/$p/stat") ))
done
sleep 2
cpu1=0
for p in "${real_pids[@]}"; do cpu1=$(( cpu1 + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0) )); done
exact=0
for p in "${real_pids[@]}"; do wait "$p" || true; done
for ((i = 0; i < n; ++i)); do
    cmp -s "$work/real/${i}a/end.txt" "$work/real/${i}b/end.txt" && [ -s "$work/real/${i}a/end.txt" ] && exact=$((exact + 1))
done
wait "$load" || true
stop_server
real_n=${#real_pids[@]}
pss_each=$(( pss / real_n ))
rss_each=$(( rss / real_n ))
real_cpu=$(awk -v c="$(( cpu1 - cpu0 ))" -v n="$real_n" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", 100 * c / hz / 2 / n }')
avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
fit=$(( avail_kb / pss_each ))
need_gib=$(awk -v k="$pss_each" 'BEGIN { printf "%.1f", 3000 * k / 1048576 }')
need_cores=$(awk -v c="$real_cpu" 'BEGIN { printf "%.0f", 3000 * c / 100 }')

# --- The load's rooms at each count.
rows=""
held=0
best=""
for rooms in $counts; do
    start_server
    out=$work/load.$rooms
    taskset -c "$load_cores" "$BUILD/bench/blixo_room_load" "$port" "$rooms" "$seconds" 4 "$server" >"$out" 2>&1 || true
    stop_server
    if grep -q '^error=' "$out"; then
        rows="$rows| $rooms | $(value error "$out") | | | | | | no |"$'\n'
        continue
    fi
    cpu=$(value server_cpu_percent "$out")
    worst=$(value worst_room_stall_ms "$out")
    ok=$(awk -v w="$worst" -v c="$cpu" -v l="$(value lost "$out")" -v s="$stall_ms" \
        'BEGIN { print (w <= s && l == 0 && c < 95) ? "yes" : "no" }')
    rss_kb=$(value server_rss_kb "$out")
    rows="$rows| $rooms | $cpu % | $(( (rss_kb - idle_rss) / rooms )) kB | $(value stall_p50_ms "$out") / $(value stall_p99_ms "$out") ms | $worst ms | $(value rooms_over_100ms "$out") | $(value stall_samples "$out") | $ok |"$'\n'
    if [ "$ok" = yes ]; then
        held=$rooms
        best=$out
        best_idle=$idle_rss
    fi
done
[ -n "$best" ] || { echo "no count of rooms held" >&2; printf '%s' "$rows" >&2; exit 1; }
# The most rooms held again, the load's threads woken by every message.
woken_row=""
if [ "$poll_ms" != 0 ]; then
    start_server
    out=$work/woken.$held
    LOAD_POLL_MS=0 taskset -c "$load_cores" "$BUILD/bench/blixo_room_load" "$port" "$held" "$seconds" 4 "$server" >"$out" 2>&1 || true
    stop_server
    if grep -q '^error=' "$out"; then
        woken_row="| $held, woken | $(value error "$out") | | | | | | no |"
    else
        wcpu=$(value server_cpu_percent "$out")
        wok=$(awk -v w="$(value worst_room_stall_ms "$out")" -v c="$wcpu" -v l="$(value lost "$out")" -v s="$stall_ms" \
            'BEGIN { print (w <= s && l == 0 && c < 95) ? "yes" : "no" }')
        woken_row="| $held, the load woken by every message | $wcpu % | $(( ($(value server_rss_kb "$out") - idle_rss) / held )) kB | $(value stall_p50_ms "$out") / $(value stall_p99_ms "$out") ms | $(value worst_room_stall_ms "$out") ms | $(value rooms_over_100ms "$out") | $(value stall_samples "$out") | $wok |"
    fi
fi
per_cpu=$(awk -v c="$(value server_cpu_percent "$best")" -v n="$held" 'BEGIN { printf "%.2f", c / n }')
per_rss=$(( ($(value server_rss_kb "$best") - best_idle) / held ))
per_from=$(( $(value bytes_from_server_per_s "$best") / held ))
per_to=$(( $(value bytes_to_server_per_s "$best") / held ))
msgs_from=$(( $(value messages_from_server_per_s "$best") / held ))
msgs_to=$(( $(value messages_to_server_per_s "$best") / held ))
met=$(awk -v h="$held" 'BEGIN { print (h >= 1000) ? "yes" : "**no**" }')
put_values rooms "rooms_held=$held" "rooms_cpu_per_room=$per_cpu" "rooms_rss_per_room=$per_rss"
write_section rooms <<EOF2
## Rooms on one server

Measured $(machine) (load average $load_before as it began); the server on core $server_core (taskset),
the load on cores $load_cores.
\`bench/rooms.sh\`: one room server (\`blixo --server\`, Release) on the loopback, rooms of three
playing machines each. The machines of the figures below are \`bench/room_load.cpp\`'s: each says
what a playing machine says, at real time from its room's start (Make with its drawn code, as
\`--join --new\` makes a room: ahead of the stream by ${run_ahead} ms with an input delay of 1 ms; or Hello;
a Pong to each Ping, its horizon on the 50 ms grid of a game ahead of the stream, at once past a key
of its own and exactly where it waits for the stream, a key down and up each second, the digest of
each 500 ms check), reading all the server sends; each room
from an address of its own (127.10.x.y), about 100 rooms made a second. The load's threads (4) take
what has come once every ${poll_ms} ms, as a game's loop does once a tick, instead of each being
woken by every message: on the loopback the sender's core pays for waking a sleeping reader, which
a server on a real network leaves to the machines' own computers (the row "woken" below: the most
rooms held again with the load woken by every message). At each count, ${seconds} s
measured after every room started. A **stall**: the room's stream final time (what its machines may
show for certain; ahead of the stream its own keys show at once and a picture stops only ${run_ahead} ms
past it) more than ${stall_ms} ms behind real time since the room's start, as each machine sees it,
sampled each 100 ms; a count is **held** when no room stalls, no machine is lost and the server's
core is below 95 %.

| rooms | server CPU (of one core) | memory a room | stall p50 / p99 (negative: ahead) | worst room | rooms stalled | samples | held |
|---|---|---|---|---|---|---|---|
${rows}${woken_row}

At the most rooms held (${held}), a room costs ${per_cpu} % of the core and ${per_rss} kB of the
server's memory, and its three machines get ${per_from} bytes a second from the server (${msgs_from}
messages) and send it ${per_to} (${msgs_to} messages), WebSocket frames with their headers.

| figure | value | goal | met |
|---|---|---|---|
| rooms of three one core holds with no stall | ${held} | ≥ 1000 | ${met} |
| the same, before (2026-12-25 21:38 UTC: each read awaited through Asio, a system call more a message; a handler posted for each machine's write) | 700 | ≥ 1000 | **no** |
| the same, before (2026-12-25 19:19 UTC: Beast's WebSocket for every message, an Events and a Final, the load woken by every message) | 300 | ≥ 1000 | **no** |
| the same, before (2026-12-25 18:51 UTC: horizons each 10 ms, rooms in lockstep) | 75 | ≥ 1000 | **no** |

Real headless machines (\`blixo --headless\`, two in each of ${real_rooms} rooms whose third machine is
the load's, pacing the run at real time): ${pss_each} kB each (PSS; ${rss_each} kB resident), ${real_cpu} %
of a core each while they play; their screens at the end equal in ${exact} of ${n} rooms. 3000 of
them would need ${need_gib} GiB (this machine has $(( avail_kb / 1024 )) MiB available, room for about
${fit}) and about ${need_cores} cores, which it has not: so the rooms above are the load generator's,
which speaks the same messages at the same times.

Where the core goes (\`perf record -g\` on the server, once each, the machine shared with others'
work). Before (300 rooms, the load woken): two thirds in the kernel, 54 % of the core in sending,
one WebSocket frame and one system call a message through Beast (its idle timer set again at every
read), 89 messages a second a room from the server. Then the final time came to ride in the Events
(a Final alone only without new keys), a machine pinged only when it said or heard nothing for a
second, and past the upgrade each machine's WebSocket the server's own (what is queued for it in a
turn of the network loop in one write, a read taking every frame that came); each key forwarded to
the two other machines ahead of the stream (Hint) adds some 12 messages a second a room (80 in all).
That held 700 rooms (2026-12-25 21:38 UTC, 78.8 % of the core; at 900 rooms 71 % of it in the
kernel, 48 % sending, 17 % reading). Half of the reads found nothing: a read awaited through Asio
is tried at once, and after the last message there is nothing yet (a wait instead sets the epoll
again, as dear). Now a machine's socket leaves Asio past the upgrade for an edge-triggered epoll of
the server's own, which each turn asks once for all machines that are ready; a machine is read
until a read comes short, and every machine's writes of a turn go from one handler at its end, the
rooms' news encoded once for their machines: at 500 rooms 0.96 reads a message from the machines,
0.99 writes a message to them, and two epoll waits and a wait set again a turn of some nine
machines. The two builds run in turn on the same cores at the same time (this script's load, 8 s
each): at 500 rooms 78.6 and 80.6 % of the core before, 64.6 and 67.7 % now (a sixth less); at 700
rooms 98 to 99 % before (the core full, rooms stalled), 85 to 93 % now.
At 900 rooms now (96 % of the core): 79 % in the kernel, 60 % sending (about 8.5 µs a message on
this machine: on the loopback the sender also runs the receiving socket's side, 25 % of the core
in \`tcp_v4_rcv\`, and the timers it sets), 15 % reading (6 % of it the acknowledgements the kernel
sends when two of a machine's messages came before anything went back to it), 4 % in epoll; the
server's own work some 18 %, spread thin (no part over 2.5 %). Each machine gets its room's final
time once a 50 ms step (the three machines' horizons move it once a step) and the others' keys at
once, so a room gets some 80 messages a second whatever the batching: a thousand rooms on this core
need the kernel's cost of a message on the loopback lower than it is here, or fewer messages than
one a step for each machine. Single runs on a shared machine: the server's share at one count
varied by up to 20 points between runs (700 rooms, this build within the hour: 75.6 to 94.0 %).
EOF2
cat "$RESULTS_DIR/rooms.md"

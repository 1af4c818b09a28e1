# Shared by the benchmark scripts: the build, the machine, the results file.
# Sourced, with the repository's root as the working folder.

BUILD=${BUILD:-build-bench}
RESULTS_DIR=bench/results

# Debian packages the benchmarks need beyond the tests' own (make test-deps).
bench_packages() {
    local missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    local sudo
    sudo=$([ "$(id -u)" = 0 ] || echo sudo)
    $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
}

bench_build() {
    make test-deps >/dev/null
    bench_packages libbenchmark-dev libxtst-dev libxdamage-dev libxfixes-dev binutils
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBLIXO_BENCH=ON >/dev/null &&
        cmake --build "$BUILD" -j"${JOBS:-6}" --target blixo blixo_bench blixo_tournament blixo_keylat blixo_tickprobe blixo_firstframe blixo_frames blixo_picture >/dev/null
}

# Builds, then runs the calling script again inside a virtual X server of
# its own: bench_on_xvfb "$0" "$@" (returns at once when already there).
bench_on_xvfb() {
    [ -n "${BENCH_ON_XVFB:-}" ] && return 0
    bench_build
    BENCH_ON_XVFB=1 exec bash tests/desktop/on_xvfb.sh bash "$@"
}

machine() {
    local cpu
    cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
    # The cores the benchmark may run on (taskset) and the machine's load:
    # the machine may be shared.
    local cores
    cores=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc --all) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r); run on cores ${cores:-all}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The figures of a section for the summary (bench/all.sh): NAME KEY=VALUE...,
# one file a section, read back by sourcing it.
put_values() {
    local name=$1
    shift
    mkdir -p "$RESULTS_DIR"
    printf '%s\n' "$@" >"$RESULTS_DIR/$name.values"
}

# Writes a section of bench/RESULTS.md (from stdin) and puts the file together
# again from all sections measured so far.
write_section() {
    local name=$1
    mkdir -p "$RESULTS_DIR"
    cat >"$RESULTS_DIR/$name.md"
    {
        echo "# BLIXO: benchmark results"
        echo
        echo "Written by the scripts in bench/ (see README.md); each section says"
        echo "when and on which machine it was measured."
        for s in summary pacing latency peers screens headless tournament net rollback web online rooms; do
            [ -f "$RESULTS_DIR/$s.md" ] && { echo; cat "$RESULTS_DIR/$s.md"; }
        done
    } >bench/RESULTS.md
}

# A scratch folder of the script's own, $work. At exit every process the
# script left running in the background is asked to end (the tick probe
# takes its uprobe away on SIGTERM), killed 5 s later if it has not, and
# waited for; then the folder goes.
# A free port on the loopback, and the port a host says it listens on in
# its output FILE (up to 10 s).
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port_of() {
    for _ in $(seq 100); do
        local p
        p=$(sed -n 's/.*hosting on port \([0-9]*\).*/\1/p' "$1")
        [ -n "$p" ] && { echo "$p"; return 0; }
        sleep 0.1
    done
    return 1
}

bench_scratch() {
    work=$(mktemp -d)
    trap bench_end EXIT
}
bench_end() {
    local p pids
    pids=$(jobs -pr)
    # The scripts run under set -e: a process already gone is no error here.
    if [ -n "$pids" ]; then
        kill -TERM $pids 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 $pids 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL $pids 2>/dev/null || true
        for p in $pids; do wait "$p" 2>/dev/null || true; done
    fi
    rm -rf "$work"
}

# The window of a process, once it is there (empty after 30 s).
window_of() {
    local pid=$1 name=${2:-}
    for _ in $(seq 300); do
        local w
        if [ -n "$name" ]; then
            w=$(xdotool search --all --pid "$pid" --name "$name" 2>/dev/null | head -n 1)
        else
            w=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
        fi
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}

# A virtual X server of this script's own, with a black root window, so that
# the first frame of any program shows as the first pixel that is not black.
# Sets DISPLAY and XVFB_PID (tests/desktop/xvfb.sh); stopped at exit.
black_xvfb() {
    . tests/desktop/xvfb.sh
    if ! start_xvfb -br; then
        echo "no X server could be started" >&2
        return 1
    fi
    rm -f "$XVFB_LOG"
}

# Where a tick's steps begin in the program: the file offsets (hexadecimal)
# of the instruction after the tick's Delay, in GameTick and wherever the
# compiler put GameTick's body inline (Game). For bench/tickprobe.c.
tick_offsets() {
    local bin=$1
    objdump -d --no-show-raw-insn "$bin" | awk '
        /^[0-9a-f]+ <_Z8GameTickv>:$/ || /^[0-9a-f]+ <_Z4Gamev>:$/ { inside = 1; next }
        /^[0-9a-f]+ <.*>:$/ { inside = 0 }
        inside && after { sub(/:.*/, ""); gsub(/ /, ""); print; after = 0 }
        inside && /call.*<_Z5Delayt>/ { after = 1 }' |
        while read -r vaddr; do
            local a=$((16#$vaddr)) type off va rest size
            while read -r type off va rest size _; do
                [ "$type" = LOAD ] || continue
                if [ "$a" -ge $((va)) ] && [ "$a" -lt $((va + size)) ]; then
                    printf '%x\n' $((a - va + off))
                    break
                fi
            done < <(readelf -lW "$bin" | awk '$1 == "LOAD" { print $1, $2, $3, $4, $6 }')
        done
}

# From the title screen to a game: NAME1 NAME2 NAME3 (empty: the computer
# steers that rider), then the game's set-up waits for its first key.
# TO_GAME_PAUSE=S: S seconds between all the keys instead.
to_game() {
    local win=$1 name
    shift
    xdotool key --window "$win" Return          # the title
    sleep "${TO_GAME_PAUSE:-0.5}"
    xdotool key --window "$win" n
    for name in "$@"; do
        sleep "${TO_GAME_PAUSE:-0.3}"
        [ -n "$name" ] && xdotool type --window "$win" "$name"
        xdotool key --window "$win" Return
    done
    sleep "${TO_GAME_PAUSE:-0.5}"
    xdotool key --window "$win" g               # no menu command: the game
    sleep "${TO_GAME_PAUSE:-0.5}"
}

# Statistics of a column of numbers (stdin): count, mean, median, p95, p99,
# max, and the share of values above LIMIT (a percentage).
summary() {
    sort -g | awk -v limit="${1:-1e300}" '
        { v[NR] = $1; sum += $1; if ($1 > limit) ++over }
        function rank(q,   r) { r = int((NR * q + 99) / 100); return v[r < 1 ? 1 : r] }
        END {
            if (NR == 0) { print "0 0 0 0 0 0 0"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%d %.3f %.3f %.3f %.3f %.3f %.1f\n", NR, sum / NR, m, rank(95), rank(99), v[NR], 100 * over / NR
        }'
}

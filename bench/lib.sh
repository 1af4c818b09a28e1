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
    bench_packages libbenchmark-dev
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBLIXO_BENCH=ON >/dev/null &&
        cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 2)" --target blixo blixo_bench blixo_keylat blixo_picture >/dev/null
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
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, ${cpu:-unknown CPU}, $(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r)"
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
        for s in pacing latency peers headless; do
            [ -f "$RESULTS_DIR/$s.md" ] && { echo; cat "$RESULTS_DIR/$s.md"; }
        done
    } >bench/RESULTS.md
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

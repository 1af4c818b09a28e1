# A virtual X server of the caller's own, for the desktop tests
# (on_xvfb.sh) and the benchmarks (bench/lib.sh). Sourced.
#
# start_xvfb [XVFB OPTIONS...]: starts Xvfb on a free display number, with a
# screen of XVFB_SCREEN (default 1024x768x24) and the options given (-br: a
# black root window), and waits until it answers. Sets and exports DISPLAY, sets
# XVFB_PID and XVFB_LOG (what the server said); returns 1 when no server
# could be started.
# stop_xvfb: stops it again.

start_xvfb() {
    local n owner
    XVFB_PID=""
    XVFB_LOG=$(mktemp)
    # A display number nobody uses: a running server holds its lock file. Two
    # runs may race for one number: the server whose process id is in the lock
    # file has it, the other exits and its run tries the next.
    for n in $(seq 90 199); do
        { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
        # -noreset: the server stays up as clients come and go between checks.
        Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset "$@" >"$XVFB_LOG" 2>&1 &
        XVFB_PID=$!
        for _ in $(seq 100); do
            kill -0 "$XVFB_PID" 2>/dev/null || break
            owner=$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")
            if [ "$owner" = "$XVFB_PID" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.1
        done
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=""
    done
    return 1
}

stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=""
    fi
    [ -n "${XVFB_LOG:-}" ] && rm -f "$XVFB_LOG"
    XVFB_LOG=""
}

# What the shell tests share. Sourced at a test's top, after set -u:
#   . "$(dirname "$0")/../common.sh"
#
# $work: a scratch folder of the test's own. However the test ends, the
# commands given to at_end run; every process the test started in the
# background and that still runs is asked to end (SIGTERM), killed when it
# has not ended 5 s later (which fails the test), and waited for; and only
# then does the folder go: a process still writing into it would make the
# removal fail.
#
# at_end COMMAND: one more thing to do at the end (eval'd, in the order
#   given), before the processes are ended.
# need TOOL...: fails the test unless every tool is installed.
# need_display: fails the test unless it runs on an X server (on_xvfb.sh).
# window_of PID: the id of the process's window (BLIXO), looked up anew each
#   time: under load it can take a while to come, so it waits up to 30 s. In
#   network play the title soon says who plays ("BLIXO - player 1 of ..."),
#   often before the window is first looked for.
#   Fails (1) when none comes or the process ends.
# start_wm: a window manager (openbox) on the display, ready when it returns:
#   a window mapped while it starts up may never be shown.
# ended_within SECONDS PID...: waits until every one of the processes has
#   ended, at most SECONDS; fails (1) if one still runs then.
# screen_at MS FILE BLIXO: the headless screen at MS ms of program time (seed
#   7, no keys) as a dump, into FILE: 1000 is the credit line, 7540 the title.
# port_in FILE: the port a host says it listens on in its output FILE, up
#   to 30 s; fails (1) if it says none by then.
# picture_of WINDOW FILE: the window's picture now (xwd, read by
#   desktop/window_dump.py) as a dump, into FILE; fails (1) if it cannot.
# shows WINDOW DUMP SECONDS: waits until the window's picture (xwd, read by
#   desktop/window_dump.py) is the dump DUMP, at most SECONDS; fails (1) if it
#   is not by then.

work=$(mktemp -d "${TMPDIR:-/tmp}/blixo-test.XXXXXX") || { echo "FAIL: no scratch folder"; exit 1; }
common_at_end=()

at_end() { common_at_end+=("$1"); }

ended_within() {
    local tries=$(( $1 * 10 )) p alive
    shift
    while :; do
        alive=0
        for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && return 0
        [ "$tries" -le 0 ] && return 1
        tries=$(( tries - 1 ))
        sleep 0.1
    done
}

common_end() {
    local code=$? p pids stuck="" c
    for c in "${common_at_end[@]}"; do eval "$c"; done
    pids=$(jobs -pr)
    for p in $pids; do kill -TERM "$p" 2>/dev/null; done
    for p in $pids; do
        if ! ended_within 5 "$p"; then
            stuck="$stuck $p ($(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c 1-80))"
            kill -KILL "$p" 2>/dev/null
        fi
        wait "$p" 2>/dev/null
    done
    rm -rf "$work"
    if [ -n "$stuck" ]; then
        echo "FAIL: still running 5 s after SIGTERM, killed:$stuck"
        code=1
    fi
    exit "$code"
}
trap common_end EXIT

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing ('make test-deps')"; exit 1; }
    done
}

need_display() {
    [ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY (run this through tests/desktop/on_xvfb.sh)"; exit 1; }
}

window_of() {
    local w n
    for n in $(seq 300); do
        w=$(xdotool search --all --pid "$1" --name '^BLIXO( - .*)?$' 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

common_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

screen_at() {
    local dir
    dir=$(mktemp -d "$work/screen.XXXXXX") || return 1
    printf 'wait %s\ndump screen.txt\n' "$1" >"$dir/screen.script"
    (cd "$dir" && "$3" --headless=screen.script --seed=7 >/dev/null) && mv "$dir/screen.txt" "$2" && rm -rf "$dir"
}

picture_of() {
    xwd -id "$1" -silent >"$work/picture.xwd" 2>/dev/null &&
        python3 "$common_dir/desktop/window_dump.py" "$work/picture.xwd" "$2" 2>/dev/null
}

shows() {
    local n
    for n in $(seq $(( $3 * 5 ))); do
        picture_of "$1" "$work/shows.txt" && cmp -s "$work/shows.txt" "$2" && return 0
        sleep 0.2
    done
    return 1
}

port_in() {
    local p
    for _ in $(seq 300); do
        p=$(sed -n 's/.*hosting on port \([0-9]*\).*/\1/p' "$1")
        [ -n "$p" ] && { echo "$p"; return 0; }
        sleep 0.1
    done
    return 1
}

start_wm() {
    local n
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    for n in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "FAIL: the window manager did not start within 30 s"
    cat "$work/wm.log"
    exit 1
}

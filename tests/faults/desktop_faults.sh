#!/usr/bin/env bash
# The desktop game on a virtual X server, ended every way a user can end it:
# the window closed in every state of the run, SIGINT, SIGTERM and SIGHUP,
# and a run with no audio device; and by other programs: the window
# destroyed (xdotool windowclose) or the program cut off the display
# (xkill). Each must end with exit code 0 within a few seconds, leave
# nothing running and print nothing, or the one line WANT (a variable) says. The runs go side by side, each in
# a small window of its own, driven by keys sent to that window.
# Usage: on_xvfb.sh desktop_faults.sh BLIXO WMCLOSE PICTURE
set -u

blixo=$1
wmclose=$2
picture=$3

. "$(dirname "$0")/../common.sh"
need xdotool xkill
need_display
# A run cut short: its program first (one whose end its shell has not yet
# written down), so that its shell, waiting for it, ends by itself.
at_end 'for d in "$work"/*/; do [ -f "$d/pid" ] && [ ! -f "$d/code" ] && kill -KILL "$(cat "$d/pid")" 2>/dev/null; done'

# One run: NAME END STEPS... [-- ARGS]. Steps are "SECONDS KEY", done in order
# at those times after the window appears; END is "close", "INT" or "TERM",
# done after the last step. ENV (a variable) adds to the environment.
# END may also be "destroy" (the window destroyed by another program) or
# "killclient" (the program's connection closed by the X server).
run() {
    local label=$1 end=$2
    shift 2
    local steps=() args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do steps+=("$1"); shift; done
    [ "${1:-}" = "--" ] && { shift; args=("$@"); }
    local dir=$work/$label
    mkdir -p "$dir"
    [ -n "${WANT:-}" ] && echo "$WANT" >"$dir/want"
    (
        env ${ENV:-} "$blixo" --scale=1 "${args[@]}" >"$dir/out" 2>"$dir/err" &
        local pid=$!
        echo "$pid" >"$dir/pid"
        local win
        win=$(window_of "$pid")
        if [ -z "$win" ]; then echo "no window" >"$dir/fail"; kill -KILL "$pid"; exit; fi
        # Side by side: a window's picture is read from the screen.
        [ -n "${slot:-}" ] && xdotool windowmove "$win" $((slot % 3 * 340)) $((slot / 3 * 256))
        local t0 now at key
        t0=$(date +%s%N)
        for step in "${steps[@]}" "${end_at:-0} END"; do
            at=${step% *}
            key=${step#* }
            now=$(( ($(date +%s%N) - t0) / 1000000 ))
            local left=$(( ${at/./} * 100 - now ))
            [ "$left" -gt 0 ] && sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
            [ "$key" = END ] && break
            win=$(window_of "$pid") || break
            xdotool key --window "$win" "$key"
        done
        win=$(window_of "$pid")
        "$picture" "$win" 2>/dev/null | awk '{print $NF}' >"$dir/picture"
        local sent
        sent=$(date +%s%N)
        case $end in
            close) "$wmclose" "$win" || echo "WM_DELETE_WINDOW not sent" >"$dir/fail" ;;
            destroy) xdotool windowclose "$win" ;;
            killclient) xkill -id "$win" >/dev/null ;;
            *) kill -"$end" "$pid" ;;
        esac
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "still running 5 s after $end" >"$dir/fail"
            kill -KILL "$pid"
        fi
        wait "$pid"
        echo $? >"$dir/code"
        echo $(( ($(date +%s%N) - sent) / 1000000 )) >"$dir/ms"
    ) &
}

# Times in tenths of seconds after the window shows: the credit line is typed
# in text mode for about 7 s, then the title waits for a key.
slot=0 end_at=30 run text close
slot=1 end_at=95 run title close
slot=2 end_at=105 run menu close "90 Return"
slot=3 end_at=110 run names close "90 Return" "100 n"
slot=4 end_at=110 run redefine close "90 Return" "100 r"
# A game of 50 ms ticks: the riders reach the top frame in about 5 s.
slot=5 end_at=120 run game close "90 Return" "100 g" "105 space" -- 50
# 10 ms ticks: the riders crash after 1 s; a key then shows the winner.
slot=6 end_at=140 run winner close "90 Return" "100 g" "105 space" "130 space"
end_at=30 run sigterm_text TERM
end_at=95 run sigint_title INT
# The terminal closed: the recording is ended as for a closed window.
end_at=95 run sighup_title HUP -- --record="$work/sighup.rec"
end_at=120 run sigterm_game TERM "90 Return" "100 g" "105 space" -- 50
# --stats reports at the end, however the run ends; this one ends in a game
# of 25 ms ticks (riders straight up: 2.5 s), with keys no rider uses.
end_at=125 run stats TERM "90 Return" "100 g" "105 space" "108 p" "110 p" "112 p" "114 p" -- --stats 25
# Other programs end it: one line, and the run's files kept.
WANT="blixo: the window was destroyed by another program" end_at=120 run destroyed destroy "90 Return" "100 g" "105 space" \
    -- --record="$work/destroyed.rec" 50
WANT="blixo: the connection to the display was lost" end_at=95 run killed killclient -- --record="$work/killed.rec"
ENV="SDL_AUDIODRIVER=nosuchdriver" end_at=105 run no_audio close "90 Return"
ENV="SDL_AUDIODRIVER=dummy" end_at=105 run dummy_audio close "90 Return"

wait

# The report of --stats: frames, the ticks of 25 ms at about their pace (the
# bounds are loose: sanitizer builds run here too), keys that reached the screen.
check_stats() {
    local err=$1
    if ! awk '
        /^blixo stats: frames shown [0-9]+$/ { frames = $5 }
        /^blixo stats: ticks [0-9]+ of 25 ms, period mean [0-9.]+ ms, p99 [0-9.]+ ms$/ { ticks = $4; mean = $10; p99 = $13 }
        /^blixo stats: work between ticks mean [0-9.]+ ms, p99 [0-9.]+ ms$/ { work = $7 }
        /^blixo stats: key to screen [0-9]+ keys, mean [0-9.]+ ms, p95 [0-9.]+ ms, p99 [0-9.]+ ms$/ { keys = $6; latency = $9 }
        END {
            ok = frames > 50 && ticks > 20 && mean > 22 && mean < 30 && p99 >= mean && work != "" && work < 25 && keys >= 5 && latency < 100
            exit ok ? 0 : 1
        }' "$err"; then
        echo "FAIL (stats): not the report wanted:"; cat "$err"; return 1
    fi
    echo "ok (stats): $(tr '\n' ' ' <"$err")"
}

status=0
for dir in "$work"/*/; do
    label=$(basename "$dir")
    pid=$(cat "$dir/pid" 2>/dev/null)
    if [ -s "$dir/fail" ]; then
        echo "FAIL ($label): $(cat "$dir/fail")"; status=1; continue
    fi
    code=$(cat "$dir/code")
    if [ "$label" = stats ]; then
        check_stats "$dir/err" || { status=1; continue; }
        : >"$dir/err"
    fi
    if [ -s "$dir/want" ] && cmp -s "$dir/want" "$dir/err"; then
        : >"$dir/err"  # said what it had to, and only that
    fi
    if [ "$code" != 0 ]; then
        echo "FAIL ($label): exit code $code, want 0"; cat "$dir/out" "$dir/err"; status=1
    elif [ -s "$dir/err" ] || [ -s "$dir/out" ]; then
        echo "FAIL ($label): printed something:"; cat "$dir/out" "$dir/err"; status=1
    elif [ -n "$pid" ] && [ -e "/proc/$pid" ]; then
        echo "FAIL ($label): process $pid is still there"; status=1
    else
        echo "ok ($label): exit 0 $(cat "$dir/ms") ms after the end was asked"
    fi
done
# Ended as a closed window ends it: by close, or in the wait for a key.
for rec in sighup destroyed killed; do
    case $(tail -n 1 "$work/$rec.rec" 2>/dev/null) in
        close | "# the run ended here, waiting for a key") ;;
        *) echo "FAIL ($rec): the recording is not ended:"; tail -n 3 "$work/$rec.rec"; status=1 ;;
    esac
done
# Every state showed a picture of its own when it was ended.
states="text title menu names redefine game winner"
seen=$(for s in $states; do cat "$work/$s/picture" 2>/dev/null; done | sort -u | wc -l)
if [ "$seen" != 7 ]; then
    echo "FAIL: the seven states did not show seven different pictures:"
    for s in $states; do echo "  $s $(cat "$work/$s/picture" 2>/dev/null)"; done
    status=1
fi
exit $status

#!/usr/bin/env bash
# --sound-log in a window: the same "MS HZ" lines as headless, at the
# program's times. The run goes to the title screen, past the sparkle's
# tones, and is ended by SIGTERM: its log is the log of its recording
# replayed headless, and ends with the one silence after the last tone (the
# end of a run adds none to a silent speaker).
# Usage: window_sound_log.sh BLIXO (with DISPLAY set)
set -u
blixo=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
need xdotool xwd python3
cd "$work" || exit 1

printf 'wait 7540\ndump title.txt\n' >title.script
"$blixo" --headless=title.script --seed=7 || { echo "FAIL: the headless run failed"; exit 1; }

SDL_AUDIODRIVER=dummy "$blixo" --seed=7 --sound-log=sound.log --record=run.rec >out 2>err &
pid=$!
# Program time starts with the window, which a busy machine is slow to open.
win=$(window_of "$pid") || { echo "FAIL: no window: $(cat err)"; exit 1; }
# The title stands after its tones: up to a minute on a busy machine.
for _ in $(seq 300); do
    xwd -id "$win" -silent >shot.xwd 2>/dev/null && python3 "$here/../desktop/window_dump.py" shot.xwd now.txt 2>/dev/null &&
        cmp -s now.txt title.txt && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
cmp -s now.txt title.txt || { echo "FAIL: the window never showed the title: $(cat err)"; exit 1; }
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || { echo "FAIL: exit code $code: $(cat err)"; exit 1; }
[ -s sound.log ] || { echo "FAIL: no sound log"; exit 1; }
if ! awk 'NF != 2 || $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { bad = 1 } END { exit bad }' sound.log; then
    echo "FAIL: not 'MS HZ' lines:"; head sound.log; exit 1
fi
# A line only where the speaker changes: never the same tone twice in a row.
if ! awk 'NR > 1 && $2 == last { print "line " NR ": " $0 " repeats the tone before"; bad = 1 } { last = $2 } END { exit bad }' sound.log; then
    echo "FAIL: the log repeats itself:"; tail -n 5 sound.log; exit 1
fi
read -r ms hz < <(tail -n 1 sound.log)
if [ "$hz" != 0 ] || [ "$ms" -lt 7000 ] || [ "$ms" -gt 7540 ]; then
    echo "FAIL: the last line is '$ms $hz', want the silence after the title's tones"; tail -n 5 sound.log; exit 1
fi
"$blixo" --headless=run.rec --sound-log=replayed.log || { echo "FAIL: the recording does not replay"; exit 1; }
if ! cmp -s sound.log replayed.log; then
    echo "FAIL: the window's sound log is not the headless one of the same keys:"
    diff sound.log replayed.log | head -n 10
    exit 1
fi
echo "ok: the window's sound log, $(wc -l <sound.log) lines, ends with '$ms $hz', as headless"

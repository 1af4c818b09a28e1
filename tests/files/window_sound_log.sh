#!/usr/bin/env bash
# --sound-log in a window: the same "MS HZ" lines as headless, at the
# program's times. The credit line's tones are none; the window closed by
# SIGTERM a moment in stops the speaker, at about the real time it came.
# Usage: window_sound_log.sh BLIXO (with DISPLAY set)
set -u
blixo=$1
. "$(dirname "$0")/../common.sh"
need xdotool
cd "$work" || exit 1
SDL_AUDIODRIVER=dummy "$blixo" --sound-log=sound.log --record=run.rec >out 2>err &
pid=$!
# Program time starts with the window, which a busy machine is slow to open.
window_of "$pid" >/dev/null || { echo "FAIL: no window: $(cat err)"; exit 1; }
sleep 1.5
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || { echo "FAIL: exit code $code: $(cat err)"; exit 1; }
[ -s sound.log ] || { echo "FAIL: no sound log"; exit 1; }
# Every line "MS HZ"; the last ones the silence at the end, at a program
# time between the signal's real time and a few seconds later.
if ! awk 'NF != 2 || $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { bad = 1 } END { exit bad }' sound.log; then
    echo "FAIL: not 'MS HZ' lines:"; head sound.log; exit 1
fi
read -r ms hz < <(tail -n 1 sound.log)
if [ "$hz" != 0 ] || [ "$ms" -lt 1000 ] || [ "$ms" -gt 8000 ]; then
    echo "FAIL: the last line is '$ms $hz', want silence at about 1500 ms"; exit 1
fi
echo "ok: the window's sound log ends with '$ms $hz'"

#!/usr/bin/env bash
# F12 twice in a real window, in a folder that already holds a file under
# every name a screenshot of the next seconds can take (the names go by the
# millisecond): each shot takes the next free name, every file that was there
# stays as it was, no temporary file is left, and nothing is printed.
# Usage: on_xvfb.sh screenshots.sh BLIXO
set -u
blixo=$1
. "$(dirname "$0")/../common.sh"
need xdotool python3
cd "$work" || exit 1
"$blixo" --scale=1 --mute >out 2>err &
pid=$!
win=$(window_of "$pid") || { echo "FAIL: no window"; exit 1; }
sleep 1
# Every name of the next 10 seconds, both files of each shot taken (ample
# for the two shots, however slowly a busy machine makes the files).
start=$(date +%s)
python3 - "$start" <<'PY'
import sys, time
start = int(sys.argv[1])
for s in range(10):
    stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(start + s))
    for ms in range(1000):
        for end in ("", "-4x3"):
            with open(f"blixo-{stamp}-{ms:03d}{end}.png", "w") as f:
                f.write("earlier\n")
PY
before=$(ls | wc -l)
[ "$(date +%s)" -lt $((start + 7)) ] || { echo "FAIL: making the files took until $(date +%T), too long for the test"; exit 1; }
sleep 0.3
xdotool key --window "$win" F12
sleep 0.4
xdotool key --window "$win" F12
# Saved off the game's thread: both files of both shots, and the title says so.
title=""
for _ in $(seq 300); do
    title=$(xdotool getwindowname "$win")
    [ "$(ls ./*-2.png ./*-2-4x3.png 2>/dev/null | wc -l)" -ge 4 ] && [[ $title == *"saved blixo-"* ]] && break
    sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
code=$?
status=0
new=$(ls | grep -E '^blixo-[0-9]{8}-[0-9]{6}-[0-9]{3}-2(-4x3)?\.png$' | sort)
if [ "$(echo "$new" | grep -c .)" != 4 ]; then
    echo "FAIL: want two shots under the next free names, found:"; echo "$new"; status=1
fi
for f in $new; do
    [ "$(head -c 4 "$f" | tail -c 3)" = PNG ] || { echo "FAIL: $f is no PNG"; status=1; }
done
changed=$(grep -L -x earlier blixo-*.png | grep -v -E -- '-2(-4x3)?\.png$')
[ -z "$changed" ] || { echo "FAIL: files that were there were replaced:"; echo "$changed" | head; status=1; }
[ "$(ls | wc -l)" = $((before + 4)) ] || { echo "FAIL: other files left:"; ls -a | grep -v -E '^blixo-|^(out|err|\.|\.\.)$'; status=1; }
ls -a | grep -q '^\.blixo' && { echo "FAIL: a temporary file is left"; status=1; }
case $title in *"saved blixo-"*"-2.png and "*) ;; *) echo "FAIL: the title says '$title'"; status=1 ;; esac
[ "$code" = 0 ] || { echo "FAIL: exit code $code"; status=1; }
[ -s out ] || [ -s err ] && { echo "FAIL: printed something:"; cat out err; status=1; }
[ "$status" = 0 ] && echo "ok: $(echo "$new" | tr '\n' ' ')"
exit $status

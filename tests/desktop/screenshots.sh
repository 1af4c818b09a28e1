#!/usr/bin/env bash
# F12 twice in a real window, in a folder that already holds a file under
# every name a screenshot of the next seconds can take (the names go by the
# millisecond): each shot takes the next free name, every file that was there
# stays as it was, no temporary file is left, and nothing is printed.
# Usage: on_xvfb.sh screenshots.sh BLIXO
set -u
blixo=$1
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
"$blixo" --scale=1 --mute >out 2>err &
pid=$!
win=""
for _ in $(seq 300); do
    win=$(xdotool search --all --pid "$pid" --name '^BLIXO$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || { echo "FAIL: no window"; exit 1; }
sleep 1
# Every name of the next 4 seconds, both files of each shot taken.
start=$(date +%s)
for s in 0 1 2 3 4; do
    stamp=$(date -d "@$((start + s))" +%Y%m%d-%H%M%S)
    for ms in $(seq -w 0 999); do
        echo earlier >"blixo-$stamp-$ms.png"
        echo earlier >"blixo-$stamp-$ms-4x3.png"
    done
done
before=$(ls | wc -l)
sleep 0.3
xdotool key --window "$win" F12
sleep 0.4
xdotool key --window "$win" F12
# Saved off the game's thread: the title tells when.
for _ in $(seq 50); do
    [ "$(ls ./*-2.png 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
title=$(xdotool getwindowname "$win")
kill -TERM "$pid"
wait "$pid"
code=$?
pid=""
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

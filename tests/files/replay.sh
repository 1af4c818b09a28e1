#!/usr/bin/env bash
# A recording replays its run as it ran, whatever its command line held:
# parameters with blanks, a line end, quotes or UTF-8 (the first is the tick
# delay: "5 6" reads as no number, so 10 ms, where "5" would be 5 ms).
# And a run of computer pilot levels replays with its levels.
# Usage: replay.sh BLIXO
set -u
blixo=$(realpath "$1")
. "$(dirname "$0")/../common.sh"
cd "$work" || exit 1
status=0
# To a game, steered a moment; a screen while the riders ride (how far they
# came shows the tick delay) and the game's last; the script runs out there.
cat >game.s <<'SCRIPT'
wait 7700
press Enter
release Enter
wait 100
type x
wait 50
press Enter
release Enter
press D
wait 30
release D
wait 400
dump mid.txt
wait 20000
dump end.txt
SCRIPT
for params in "5 6" $'7\npress Esc' '"3"' 'grüße' '8'; do
    rm -rf run replay && mkdir run replay
    (cd run && "$blixo" --headless=../game.s --record=run.rec --sound-log=run.log --seed=5 "$params" x) 2>err ||
        { echo "FAIL ('$params'): the run failed: $(cat err)"; status=1; continue; }
    # The replay, with the same dumps: at 8280 ms and where the recording ends.
    awk -v at=8280 '/^wait / && !done && t + $2 >= at { print "wait " at - t; print "dump mid.txt";
                     if (t + $2 > at) print "wait " t + $2 - at; t += $2; done = 1; next }
                    /^wait / { t += $2 } { print } END { print "dump end.txt" }' run/run.rec >replay.s
    (cd replay && "$blixo" --headless=../replay.s --sound-log=replay.log) 2>err ||
        { echo "FAIL ('$params'): the replay failed: $(cat err)"; status=1; continue; }
    if ! cmp -s run/mid.txt replay/mid.txt || ! cmp -s run/end.txt replay/end.txt ||
        ! cmp -s run/run.log replay/replay.log; then
        echo "FAIL ('$params'): the replay differs; its first line: $(head -n 1 run/run.rec)"; status=1
    else
        echo "ok ('$params'): $(head -n 1 run/run.rec)"
    fi
done

# Computer pilot levels: the recording's first line carries them, and its
# replay steers as the run did; a command line's own levels win.
cat >levels.s <<'SCRIPT'
wait 7700
press Enter
release Enter
wait 100
type n
wait 50
press Enter
wait 20
release Enter
wait 20
press Enter
wait 20
release Enter
wait 20
press Enter
wait 20
release Enter
wait 20
type sss
wait 50
type x
wait 50
type x
wait 30000
dump end.txt
SCRIPT
rm -rf run replay other && mkdir run replay other
if ! (cd run && "$blixo" --headless=../levels.s --record=run.rec --seed=9 --pilot=3,1) 2>err; then
    echo "FAIL (levels): the run failed: $(cat err)"; status=1
elif [ "$(head -n 1 run/run.rec)" != "# args: --seed=9 --pilot=3,1" ]; then
    echo "FAIL (levels): the recording's first line is $(head -n 1 run/run.rec)"; status=1
else
    { cat run/run.rec; echo "dump end.txt"; } >levels-replay.s
    (cd replay && "$blixo" --headless=../levels-replay.s) 2>err || { echo "FAIL (levels): the replay failed: $(cat err)"; status=1; }
    (cd other && "$blixo" --headless=../levels-replay.s --pilot=classic) 2>>err || status=1
    if ! cmp -s run/end.txt replay/end.txt; then
        echo "FAIL (levels): the replay differs from the run"; status=1
    elif cmp -s run/end.txt other/end.txt; then
        echo "FAIL (levels): the game's own pilot played the same game"; status=1
    else
        echo "ok (levels): $(head -n 1 run/run.rec)"
    fi
fi
printf '# args: --seed=9 --pilot=4\nwait 10\n' >bad.rec
if "$blixo" --headless=bad.rec 2>err || ! grep -q "bad.rec: line 1: bad pilot '4'" err; then
    echo "FAIL (levels): a recording with unknown levels: $(cat err)"; status=1
fi
exit $status

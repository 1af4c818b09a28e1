#!/usr/bin/env bash
# The files a run writes: every one that cannot be written is an error with
# its exit code and one line naming it (2 before the run, 3 after a run whose
# write failed), an earlier file of the name survives every run that never
# starts or fails, a script writes only inside the folder it runs in, and a
# script's lines and length are bounded.
# Usage: outputs.sh BLIXO HAS_WINDOW(0/1) SANITIZED(0/1)
set -u
blixo=$(realpath "$1")
has_window=${2:-1}
sanitized=${3:-0}
. "$(dirname "$0")/../common.sh"
# The runs' folder, and one beside it that they must not write into.
outside=$work/outside
mkdir "$work/run" "$outside"
cd "$work/run" || exit 1
status=0
fail() { echo "FAIL ($1): $2"; status=1; }

# run LABEL CODE PATTERN ARGS...: the exit code, and one line on stderr
# matching PATTERN (none for code 0).
run() {
    local label=$1 want=$2 pattern=$3
    shift 3
    timeout 60 "$@" >out 2>err
    local code=$?
    if [ "$code" != "$want" ]; then
        fail "$label" "exit code $code, want $want; stderr: $(head -c 300 err)"
    elif [ "$want" = 0 ] && [ -s err ]; then
        fail "$label" "stderr not empty: $(head -c 300 err)"
    elif [ "$want" != 0 ] && { [ "$(wc -l <err)" != 1 ] || ! grep -q -- "$pattern" err; }; then
        fail "$label" "want one line matching '$pattern', got: $(head -c 300 err)"
    else
        echo "ok ($label): ${code} $(head -c 200 err)"
    fi
}

# No temporary file left beside the outputs.
no_leftovers() {
    local left
    left=$(find . -name '.*.part' | head -n 3)
    [ -z "$left" ] || fail "$1" "temporary files left: $left"
}

printf 'wait 100\n' >short.s                       # runs out at the title screen
printf 'wait 7600\ndump title.txt\nscreenshot title.png\n' >dumps.s
printf 'wait 100\npress NoSuchKey\n' >bad.s
mkdir folder sub
ln -s "$outside" out-link
ln -s sub in-link
ln -s "$outside/file.txt" file-link

# --- Unwritable outputs, checked before the run (exit 2) --------------------
run "record into no folder" 2 "cannot write /nonexistent/dir/run.txt" "$blixo" --headless=short.s --record=/nonexistent/dir/run.txt
run "record onto a folder" 2 "cannot write folder: it is a folder" "$blixo" --headless=short.s --record=folder
run "record where no file can be made" 2 "cannot write /proc/blixo.rec" "$blixo" --headless=short.s --record=/proc/blixo.rec
run "sound log into no folder" 2 "cannot write /nonexistent/log" "$blixo" --headless=short.s --sound-log=/nonexistent/log
run "sound log onto a folder" 2 "cannot write folder: it is a folder" "$blixo" --headless=short.s --sound-log=folder
run "script that is a folder" 2 "cannot read script folder: it is a folder" "$blixo" --headless=folder
run "record onto the script" 2 "--record=short.s is the script being played" "$blixo" --headless=short.s --record=short.s
cp short.s same.s && ln -s same.s same-link.s
run "record onto the script by a link" 2 "is the script being played" "$blixo" --headless=same.s --record=same-link.s
cmp -s short.s same.s || fail "record onto the script" "the script was changed"
run "sound log onto the script" 2 "--sound-log=short.s is the script being played" "$blixo" --headless=short.s --sound-log=short.s
# The recording and the sound log onto one file: by one name, by a folder's
# link, by a file's link, there or not yet.
printf '# the earlier one\n' >one.rec
ln -s one.rec one-link.rec
for pair in "new.txt new.txt" "sub/new.txt in-link/new.txt" "./sub/../new.txt new.txt" "one.rec one-link.rec"; do
    set -- $pair
    run "record and sound log onto one file ($1, $2)" 2 "--record=$1 and --sound-log=$2 are one file" \
        "$blixo" --headless=short.s --record="$1" --sound-log="$2"
done
[ ! -e new.txt ] && [ ! -e sub/new.txt ] && [ "$(cat one.rec)" = "# the earlier one" ] ||
    fail "record and sound log onto one file" "a file was written"
run "record and sound log side by side" 0 "" "$blixo" --headless=short.s --record=sub/new.txt --sound-log=new.txt
rm -f new.txt sub/new.txt
# A joiner's files are checked before it joins anyone (nobody listens here).
run "a joiner's recording that cannot be written" 2 "cannot write /nonexistent/dir/run.txt" \
    "$blixo" --headless=short.s --join=127.0.0.1:1 --code=S3CRET --record=/nonexistent/dir/run.txt
run "a joiner's sound log onto its recording" 2 "are one file" \
    "$blixo" --headless=short.s --join=127.0.0.1:1 --code=S3CRET --record=x.rec --sound-log=x.rec

# --- Disk full during the run (exit 3) ---------------------------------------
run "record on a full disk" 3 "cannot write /dev/full: No space left on device" "$blixo" --headless=short.s --record=/dev/full
run "sound log on a full disk" 3 "cannot write /dev/full" "$blixo" --headless=short.s --sound-log=/dev/full
# A file size limit of 1 KB: the dump (64 KB) and the screenshot (2 KB)
# fail, the files already there stay as they were, nothing half written is
# left.
echo old >title.txt
echo old >title.png
(trap '' XFSZ; ulimit -f 1; exec "$blixo" --headless=dumps.s) >out 2>err
code=$?
[ "$code" = 3 ] || fail "dump and screenshot too large" "exit code $code, want 3; $(cat err)"
[ "$(wc -l <err)" = 2 ] && grep -q "line 2: cannot write title.txt" err && grep -q "line 3: cannot write title.png" err ||
    fail "dump and screenshot too large" "want a line for each: $(cat err)"
echo old >old
cmp -s title.txt old && cmp -s title.png old || fail "dump and screenshot too large" "the earlier files changed"
no_leftovers "dump and screenshot too large"
run "dump and screenshot written" 0 "" "$blixo" --headless=dumps.s
[ "$(wc -l <title.txt)" = 200 ] && [ "$(head -c 4 title.png | tail -c 3)" = PNG ] || fail "dump and screenshot written" "not a dump and a PNG"
rm -f title.txt title.png

# --- An earlier recording survives a run that never starts or fails ---------
printf '# the earlier recording\n' >match.rec
run "bad script" 2 "bad.s: line 2: unknown key" "$blixo" --headless=bad.s --record=match.rec --sound-log=match.log
if [ "$has_window" = 1 ]; then
    run "no display" 1 "cannot open a window" env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$blixo" --record=match.rec
fi
no_leftovers "failed starts"
for _ in $(seq 3000); do printf 'screenshot shot.png\nwait 1\n'; done >long.s
"$blixo" --headless=long.s --record=match.rec 2>err &
pid=$!
# Killed in the middle of the run, once it has written its first screenshot.
for _ in $(seq 300); do [ -e shot.png ] || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null || fail "failed starts and a crash" "the run was not killed in its middle: it had $([ -e shot.png ] || echo "not ")written a screenshot and ended"
wait "$pid" 2>/dev/null
[ "$(cat match.rec)" = "# the earlier recording" ] || fail "failed starts and a crash" "the earlier recording changed: $(head -c 100 match.rec)"
[ -e match.log ] && fail "failed starts and a crash" "a sound log was made"
[ -n "$(find . -name '.match.rec.*.part')" ] || fail "a crash" "the killed run left no hidden file to clean up"
rm -f .shot.png.*.part  # the screenshot the killed run was writing
# The next run that writes the recording takes the killed one's file away.
run "a run that ends" 0 "" "$blixo" --headless=short.s --record=match.rec --sound-log=match.log
head -n 1 match.rec | grep -q '^# args: --seed=' || fail "a run that ends" "the recording was not put in place: $(head -c 100 match.rec)"
[ -s match.log ] || fail "a run that ends" "no sound log"
no_leftovers "a run that ends"

# --- A script writes only inside the folder it runs in -----------------------
check_out() {
    local label=$1 file=$2
    printf 'wait 7600\ndump %s\n' "$file" >where.s
    run "$label" 2 "where.s: line 2: cannot write" "$blixo" --headless=where.s
}
check_out "absolute path" "$outside/x.txt"
check_out "path up" "../x.txt"
check_out "path up and down" "sub/../../x.txt"
check_out "through a linked folder out" "out-link/x.txt"
check_out "onto a link out" "file-link"
check_out "into no folder" "nowhere/x.txt"
check_out "onto a folder" "sub"
[ -z "$(ls -A "$outside")" ] || fail "a script writes only inside" "a file was written outside: $(ls -A "$outside")"
printf 'wait 7600\ndump sub/a.txt\nscreenshot in-link/b.png\n' >inside.s
run "into a folder inside, also by a link" 0 "" "$blixo" --headless=inside.s
[ -s sub/a.txt ] && [ -s sub/b.png ] || fail "into a folder inside" "the files are not there"

# --- Bounds on a script -----------------------------------------------------
run "endless script" 2 "/dev/zero: line 1: longer than 65536 characters" "$blixo" --headless=/dev/zero
{ printf 'wait 7600\ntype '; head -c 50000000 /dev/zero | tr '\0' a; printf '\n'; } >long-line.s
# In little memory: the line is refused, not read. (The sanitizers reserve
# far more address space than any limit that would show it.)
limit=400000
[ "$sanitized" = 1 ] && limit=unlimited
(ulimit -v "$limit"; exec "$blixo" --headless=long-line.s) >out 2>err
code=$?
[ "$code" = 2 ] && [ "$(wc -l <err)" = 1 ] && grep -q "long-line.s: line 2: longer than 65536 characters" err ||
    fail "50 MB type line" "exit code $code: $(head -c 300 err)"
rm -f long-line.s
yes 'wait 0' | head -c 70000000 >big.s
run "a script of 70 MB" 2 "big.s: line .*: the script is longer than 64 MB" "$blixo" --headless=big.s
rm -f big.s
exit $status

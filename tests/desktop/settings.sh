#!/usr/bin/env bash
# The window's settings between runs, in a scratch configuration folder:
# the file's scale opens the window; the command line wins for its run and
# leaves the file alone; a damaged file is said in one line and changes
# nothing; the volume keys and Alt+Enter's full screen are kept for the
# next run, which opens in full screen.
# Usage: on_xvfb.sh settings.sh BLIXO
set -u

blixo=$(realpath "$1")
. "$(dirname "$0")/../common.sh"
need xdotool openbox xprop
need_display

export XDG_CONFIG_HOME="$work/config"
cfg="$XDG_CONFIG_HOME/blixo/settings"
cd "$work" || exit 1

fail() {
    echo "FAIL: $*"
    [ -s err ] && { echo "--- blixo's stderr"; tail -n 20 err; }
    exit 1
}
start() {
    SDL_AUDIODRIVER=dummy "$blixo" "$@" >out 2>err &
    pid=$!
    win=$(window_of "$pid") || fail "no window with $*"
}
# Waits up to 10 s for the window to be W x H.
size_is() {
    local n
    WIDTH="" HEIGHT=""
    for n in $(seq 100); do
        eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
        [ "$WIDTH x $HEIGHT" = "$1 x $2" ] && return 0
        sleep 0.1
    done
    return 1
}
stop() {
    kill -TERM "$pid"
    wait "$pid"
    local code=$?
    [ "$code" = 0 ] || fail "blixo exited with $code"
}

start
size_is 960 720 || fail "without settings the window is $WIDTH x $HEIGHT, not 960 x 720"
stop
[ -e "$cfg" ] && fail "a run that changed nothing wrote $cfg"

mkdir -p "$(dirname "$cfg")"
printf '# mine\nscale=2\nfuture-setting=whatever\n' >"$cfg"
cp "$cfg" mine
start
size_is 640 480 || fail "scale=2 in the file gave a window of $WIDTH x $HEIGHT"
stop
start --scale=1
size_is 320 240 || fail "--scale=1 gave a window of $WIDTH x $HEIGHT"
stop
cmp -s "$cfg" mine || fail "the command line's scale was written into the file: $(cat "$cfg")"
[ -s err ] && fail "good settings were reported"

for damaged in 'scale=2\nvolume=loud\n' 'scale=11\n' 'just words\n' 'scale=2\n\0\n'; do
    printf "$damaged" >"$cfg"
    cp "$cfg" mine
    start
    size_is 960 720 || fail "with a damaged file ($damaged) the window is $WIDTH x $HEIGHT, not the default"
    stop
    [ "$(wc -l <err)" = 1 ] && grep -q "^blixo: ignoring the settings in $cfg: " err ||
        fail "a damaged file ($damaged) is not told in one line"
    cmp -s "$cfg" mine || fail "the damaged file was changed"
done

# Changed in the window: kept. The volume keys come before Alt+Enter, so
# the full screen shows they have been taken.
rm "$cfg"
start_wm
start --volume=30
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key --window "$win" XF86AudioRaiseVolume XF86AudioRaiseVolume XF86AudioMute alt+Return
size_is 1024 768 || fail "Alt+Enter did not go to full screen: $WIDTH x $HEIGHT"
stop
grep -qx 'fullscreen=yes' "$cfg" && grep -qx 'volume=50' "$cfg" && grep -qx 'mute=yes' "$cfg" && grep -qx 'scale=3' "$cfg" ||
    fail "what was changed in the window is not kept: $(cat "$cfg" 2>&1)"
start
size_is 1024 768 || fail "the next run did not open in full screen: $WIDTH x $HEIGHT"
stop
echo "ok: the window's settings stay between runs"

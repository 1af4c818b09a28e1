#!/usr/bin/env bash
# The layering, checked on every include line:
# - the game (src/game, src/scan) and the platform it calls (src/platform)
#   include no backend or host header, nor a window, browser or file library;
# - backends and the host library (src/backends, src/host) include nothing of
#   the game: from src/platform only the seam (backend.h) and the keyboard's
#   and recordings' tables that both sides read.
# - network play (src/net), a backend around a backend, includes nothing of
#   the game either: the seam and tables as above, system.h, whose Halt
#   ends the run when the shared run is lost, and scene.h, where the game
#   tells where it stands and what its players' keys are.
# Program entries (src/main.cpp, the browser's web_main.cpp) wire the two
# sides together and may include both.
# Usage: includes.sh [SOURCE_ROOT]
set -u
root=${1:-$(dirname "$0")/../..}
cd "$root" || exit 2

seam="backend.h scancode.h keymap.h record.h"
bad=0
fail() {
    echo "FAIL: $1"
    bad=1
}

# Quoted and angled includes of a file, one name a line.
includes() { sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$1"; }

names_in() { find "$@" -name '*.h' -printf '%f\n' 2>/dev/null | sort -u; }
backend_headers=$(names_in src/backends src/host)
platform_headers=$(names_in src/platform)
game_headers=$(names_in src/game src/scan)

is_in() {
    local x=$1
    shift
    for y in "$@"; do [ "$x" = "$y" ] && return 0; done
    return 1
}

checked=0
for f in $(find src/game src/scan src/platform -name '*.cpp' -o -name '*.h' | sort); do
    checked=$((checked + 1))
    for inc in $(includes "$f"); do
        # shellcheck disable=SC2086
        if is_in "$inc" $backend_headers; then
            fail "$f includes the backend/host header $inc"
        fi
        case $inc in
            SDL*|emscripten*|png.h|X11/*) fail "$f includes $inc" ;;
        esac
    done
done

# Sources that must include nothing of the game, and of the platform only
# the headers named: apart WHO DIRS ALLOWED (quoted lists).
apart() {
    local who=$1 dirs=$2 allowed=$3 f inc
    # shellcheck disable=SC2086
    for f in $(find $dirs -name '*.cpp' -o -name '*.h' | sort); do
        [ "$f" = src/backends/web/web_main.cpp ] && continue
        checked=$((checked + 1))
        for inc in $(includes "$f"); do
            # shellcheck disable=SC2086
            if is_in "$inc" $game_headers; then
                fail "$f includes the game's $inc"
            elif is_in "$inc" $platform_headers && ! is_in "$inc" $allowed; then
                fail "$f includes the platform's $inc (allowed to $who: $allowed)"
            fi
        done
    done
}
apart backends "src/backends src/host" "$seam"
apart "network play" src/net "$seam system.h scene.h"
# Network play is the same in every build: no window or browser library.
for f in $(find src/net -name '*.cpp' -o -name '*.h' | sort); do
    for inc in $(includes "$f"); do
        case $inc in
            SDL*|emscripten*|png.h|X11/*) fail "$f includes $inc" ;;
        esac
    done
done

if [ "$checked" -eq 0 ]; then
    echo "FAIL: no sources under $root/src"
    exit 1
fi
[ "$bad" -eq 0 ] && echo "ok: the game includes no backend, the backends and network play nothing of the game"
exit "$bad"

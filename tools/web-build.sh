#!/bin/sh
# The browser build, for make web, the site of the main build (dist/) and
# the browser tests alike: WEB/site/ with index.html, blixo.js and blixo.wasm.
# Usage: web-build.sh NATIVE_BUILD WEB_BUILD [JOBS]
# The font tables come from the native build, whose generators have run
# (its targets blixo_platform and blixo_host).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 NATIVE_BUILD WEB_BUILD [JOBS]" >&2; exit 2; }
native=$(cd "$1" && pwd)
web=$2
jobs=${3:-2}
source=$(cd "$(dirname "$0")/.." && pwd)
command -v emcmake >/dev/null || { echo "no emcmake (install the Debian package emscripten: make web-deps)" >&2; exit 1; }
# Debian's emscripten takes its node modules from there, whichever node runs it.
[ -d /usr/share/nodejs ] && export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$source" -B "$web" -DCMAKE_BUILD_TYPE=Release -DBLIXO_HOST_GENERATED="$native/generated/fonts"
cmake --build "$web" --target blixo_web -j"$jobs"

#!/usr/bin/env bash
# The browser against the desktop build: what a running game costs the
# processor in Debian's Chromium (a real window, software compositing) and in
# the desktop window, side by side on one virtual X server (bench/web_cost.js).
# Usage: bash bench/web_cost.sh [SECONDS]   (default 5 s a measurement)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
# Room for the page (picture, help beside it) at the desktop window's size.
export XVFB_SCREEN=${XVFB_SCREEN:-1600x1000x24}
bench_on_xvfb "$0" "$@"
secs=${1:-5}

web=$BUILD-web
cmake --build "$BUILD" --target blixo_platform blixo_host >/dev/null
sh tools/web-build.sh "$BUILD" "$web" "$(nproc 2>/dev/null || echo 2)" >/dev/null
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund >/dev/null)

json=$(node bench/web_cost.js --site "$web/site" --blixo "$BUILD/blixo" --seconds "$secs")
echo "$json"
chromium_version=$(chromium --version 2>/dev/null | head -n 1)
node -e '
const r = JSON.parse(process.argv[1]);
const f = (v) => v.toFixed(1);
const d = r.desktop.running, b = r.browser.running;
const both = (m) => m.cpu + m.x;
const ratio = both(b) / both(d);
const k = b.kinds;
console.log(`## The browser against the desktop

Measured ${process.argv[2]}.
\`bench/web_cost.sh\`: one virtual X server (${process.env.XVFB_SCREEN}), the desktop build
(\`--scale=3\`, a ${r.desktop.size} window, \`--mute\`) and then ${process.argv[3]} in a real
window (\`--disable-gpu\`: software compositing, as on the machine where the issue was
measured) with the page, its picture ${r.browser.size} device pixels. Each plays a game of two
computer-steered riders (both named BLIXO) at the default delay; CPU over ${process.argv[4]} s as
a share of one core, from /proc: every process of the browser (or the game), and the X server.
Goal: a running game in the browser within 2 x the desktop build, the X server counted with each.

| | menu | running game | X server in the game | both | goal | met |
|---|---|---|---|---|---|---|
| desktop | ${f(r.desktop.menu.cpu)} % | ${f(d.cpu)} % | ${f(d.x)} % | ${f(both(d))} % | | |
| browser | ${f(r.browser.menu.cpu)} % | ${f(b.cpu)} % | ${f(b.x)} % | ${f(both(b))} % | at most ${f(2 * both(d))} % (2 x) | ${ratio <= 2 ? "yes" : "no"} (${ratio.toFixed(2)} x) |

Where the browser\x27s share goes in the game: ${Object.entries(k).filter((e) => e[1] > 0).map((e) => `${e[0]} ${f(e[1])} %`).join(", ")}.

Before the page drew only the changed rectangle, at most once a display frame, and suspended
its audio in silence (2026-12-23 05:25 UTC, this machine, a 960 x 720 picture): 35.2 % in the
game (renderer 18.4 %, GPU process 14.0 %, audio 1.6 %) and 2.6 % for the X server, against
7.0 % and 2.0 % for the desktop build of then. Without any canvas update at all the renderer
took 8 %: the game under Asyncify, its sleeps and the page\x27s timers.`);
' "$json" "$(machine)" "${chromium_version:-Chromium}" "$secs" | write_section web
cat "$RESULTS_DIR/web.md"

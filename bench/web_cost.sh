#!/usr/bin/env bash
# The browser against the desktop build: what a running game costs the
# processor in Debian's Chromium (a real window, software compositing) and in
# the desktop window, side by side on one virtual X server (bench/web_cost.js).
# Usage: bash bench/web_cost.sh [SECONDS]   (default 10 s a measurement)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
# Room for the page (picture, help beside it) at the desktop window's size.
export XVFB_SCREEN=${XVFB_SCREEN:-1600x1000x24}
bench_on_xvfb "$0" "$@"
secs=${1:-10}

web=$BUILD-web
cmake --build "$BUILD" --target blixo_platform blixo_host >/dev/null
sh tools/web-build.sh "$BUILD" "$web" "$(nproc 2>/dev/null || echo 2)" >/dev/null
node -e 'require("./tests/web/common.js").ensurePlaywright()' >/dev/null

load_before=$(cut -d" " -f1-3 /proc/loadavg)
rounds=${ROUNDS:-3}
json=$(node bench/web_cost.js --site "$web/site" --blixo "$BUILD/blixo" --seconds "$secs" --rounds "$rounds")
echo "$json"
chromium_version=$(chromium --version 2>/dev/null | head -n 1)
node -e '
const r = JSON.parse(process.argv[1]);
const f = (v) => v.toFixed(1);
const d = r.desktop.running, b = r.browser.running, fl = r.browser.floor;
const both = (m) => m.cpu + m.x;
const ratio = both(b) / both(d);
const kinds = (m) => Object.entries(m.kinds).filter((e) => e[1] > 0).map((e) => `${e[0]} ${f(e[1])} %`).join(", ");
const p = b.page;
const threadRows = () => {
  const names = new Set([...Object.keys(b.threads), ...Object.keys(fl.canvas.threads)]);
  const rows = [...names].map((n) => [n, b.threads[n] || 0, fl.canvas.threads[n] || 0]).filter((t) => t[1] >= 0.2 || t[2] >= 0.2);
  rows.sort((u, v) => v[1] - u[1]);
  return rows.map((t) => `| ${t[0]} | ${f(t[1])} % | ${(10 * t[1] / p.frames).toFixed(2)} | ${f(t[2])} % |`).join("\n");
};
const rounds = r.browser.rounds;
const above = rounds.map((x) => both(x.game) - both(x.canvas));
const roundRows = rounds.map((x, i) => `| ${i + 1} | ${f(both(x.game))} % | ${f(both(x.canvas))} % | ${f(above[i])} |`).join("\n");
console.log(`## The browser against the desktop

Measured ${process.argv[2]}.
\`bench/web_cost.sh\`: one virtual X server (${process.env.XVFB_SCREEN}), the desktop build
(\`--scale=3\`, a ${r.desktop.size} window, \`--mute\`; taken at the X server, which has no
compositor and no vsync) and then ${process.argv[3]} in a real
window (\`--disable-gpu\`: software compositing, as on the machine where the issue was
measured) with the page, its picture ${r.browser.size} device pixels. Each plays a game of two
computer-steered riders (both named BLIXO) at the default delay (10 ms a tick), riding for the
whole measurement (its picture still changes after it; in the browser a new picture at
${f(100 * p.draws / p.frames)} % of the frames); CPU over ${process.argv[4]} s as a share of one core, from /proc: every
process of the browser (or the game), and the X server.
Goal: a running game in the browser within 2 x the desktop build, the X server counted with each.

| | menu | running game | X server in the game | both | goal | met |
|---|---|---|---|---|---|---|
| desktop | ${f(r.desktop.menu.cpu)} % | ${f(d.cpu)} % | ${f(d.x)} % | ${f(both(d))} % | | |
| browser | ${f(r.browser.menu.cpu)} % | ${f(b.cpu)} % | ${f(b.x)} % | ${f(both(b))} % | at most ${f(2 * both(d))} % (2 x) | ${ratio <= 2 ? "yes" : "no"} (${ratio.toFixed(2)} x) |

Where the browser\x27s share goes in the game: ${kinds(b)}. The page woke
${f(p.frames)} times a second at a display frame (running every tick that was due, then drawing
once), ${f(p.wakes)} times otherwise, and updated the canvas ${f(p.draws)} times a second:
${(10 * b.cpu / p.frames).toFixed(2)} ms of processor a display frame, all processes together.

The game and Chromium\x27s floor, alternated in the same window: ${rounds.length} rounds, each a new game
measured, then right after it a bare canvas of the same size that changes at every display frame
(X server counted with each; the figures above are the round in the middle):

| round | the game | the bare canvas | the game above it (points) |
|---|---|---|---|
${roundRows}

The game above its floor: ${f(Math.min(...above))} to ${f(Math.max(...above))} points.

By thread, in the game and on the bare canvas below that changes at every frame (share of a
core, and ms a display frame in the game; the round in the middle):

| process, thread | the game | ms a frame | bare canvas |
|---|---|---|---|
${threadRows()}

Chromium\x27s own floor, the same window after the game with a bare canvas of the same size
and nothing else on the page: ${f(both(fl.still))} % standing still; ${f(both(fl.frames))} % for an
empty requestAnimationFrame loop (${kinds(fl.frames)}); ${f(both(fl.canvas))} % when a 4 x 4 square of
the canvas changes at every display frame (${kinds(fl.canvas)}), X server counted with each. A
picture that changes at every frame of a 60 Hz display costs more than the goal before the game
does anything: the goal cannot be met in this browser, the game\x27s own share is what lies above that floor.

How it came down (this machine, this benchmark; 8 s measurements after 1.5 s of the game before
2026-12-23 08:40 UTC, 10 s after 3 s since):
- 2026-12-23 05:25 UTC, before the page drew only the changed rectangle, at most once a display
  frame, and suspended its audio in silence (a 960 x 720 picture): 35.2 % in the game (renderer
  18.4 %, GPU process 14.0 %, audio 1.6 %) and 2.6 % for the X server, against 7.0 % and 2.0 % for
  the desktop build of then.
- 2026-12-23 07:55 UTC (load average 3), a timer a tick (100 wake-ups a second) and a frame
  callback drawing at each display frame: 21.0 % (renderer 14.3 %, GPU process 5.0 %, browser
  1.6 %) and 0.4 % for the X server, against 1.6 % and 0.2 % for the desktop build; the menu 1.1 %.
- The ticks run from the display frame (one wake-up a frame runs the ticks that are due and draws
  once; sleeps of 34 ms and more keep a timer): 18.4 % (renderer 11.8 %, GPU process 4.9 %,
  browser 1.6 %), against 2.0 % and 0.4 % for the desktop build.
- No listening for game controllers while a game runs without one: the browser polls the devices
  for as long as a page listens, 1.2 % in a thread of its own (the browser process 1.6 % -> 0.7 %).
  The menu\x27s share is that polling: the page listens there, so that a controller is found.
- The canvas takes the picture in place from the program\x27s memory (no copy at every tick), and the
  game measured after most of the compiler\x27s tier-up of its hot code (up to 1 % in the renderer\x27s
  thread pool during the first seconds): the figures above. On this shared machine the figures
  move with the load of the others: in three runs from 08:39 to 08:57 UTC (load average 3 to 7)
  the game took 16.8 % to 22.3 % and the bare canvas changed at every frame 14.5 % to 18.7 %
  beside it (X server counted with each): the game 1.4 to 5.6 points above that floor.
- Tried and not kept, each against the same page without it (a separate run): will-change on the
  canvas, a desynchronized context, willReadFrequently: none below the noise; a canvas the size of
  the display (no scaling, a bigger upload) and an OffscreenCanvas on the page\x27s thread: higher
  (14.7 % and 15.7 % against 12.7 % for a bare canvas changed at every frame). Hiding everything
  around the picture: about 1 point less, within the noise.`);
' "$json" "$(machine); load average $load_before before the run" "${chromium_version:-Chromium}" "$secs" | write_section web
cat "$RESULTS_DIR/web.md"

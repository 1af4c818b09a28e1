#!/usr/bin/env bash
# "Play online" to a playing page: the time from the click to the first
# picture of the room's run, in a headless Chromium tab on a room server on
# the loopback (bench/online.js).
# Usage: bash bench/online.sh [SAMPLES]   (default 60, one tab each)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
samples=${1:-60}

make test-deps >/dev/null
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"${JOBS:-6}" --target blixo >/dev/null
web=$BUILD-web
sh tools/web-build.sh "$BUILD" "$web" "$(nproc 2>/dev/null || echo 2)" >/dev/null
node -e 'require("./tests/web/common.js").ensurePlaywright()' >/dev/null

load_before=$(cut -d" " -f1-3 /proc/loadavg)
json=$(node bench/online.js --site "$web/site" --blixo "$BUILD/blixo" --samples "$samples")
chromium_version=$(chromium --version 2>/dev/null | head -n 1)
stats() { node -e '
const r = JSON.parse(process.argv[1]);
const v = r.samples.map((s) => s[process.argv[2]]).sort((a, b) => a - b);
const rank = (q) => v[Math.min(v.length, Math.max(1, Math.ceil(v.length * q / 100))) - 1];
const mean = v.reduce((a, b) => a + b, 0) / v.length;
console.log([v.length, mean, rank(50), rank(95), v[v.length - 1]].map((x, i) => (i ? x.toFixed(1) : x)).join(" "));
' "$json" "$1"; }
read -r n pic_mean pic_median pic_p95 pic_max < <(stats picture)
read -r _ link_mean link_median link_p95 link_max < <(stats link)
warm=$(node -e 'const r = JSON.parse(process.argv[1]); console.log(r.warmup.picture.toFixed(1))' "$json")
met=$(awk -v p="$pic_p95" 'BEGIN { print (p < 1000) ? "yes" : "**no**" }')
put_values online "online_p95=$pic_p95" "online_median=$pic_median"
write_section online <<EOF2
## Play online

Measured $(machine) (load average $load_before as it began).
\`bench/online.sh\`: a room server (\`blixo --server\`, Release) on the loopback and
${chromium_version:-Chromium} (headless, \`--disable-gpu\`), a new tab a sample, each from an
address of its own (127.0.0.3, .4, ...: a relay of the benchmark's between the tab and the server, as a
browser cannot choose; one address may make only 6 rooms, then 6 a minute). Each
tab loads the page, plays its own run to its first picture, then presses "Play online"; timed in
the page from the click to the room's link shown (the server's Room and Welcome came) and to the
first picture of the room's run (the server measured the round trips and started it; the run
before it left first). One tab before them warms the browser: ${warm} ms, not counted.
Goal: a playing page within 1 s of the click (p95), on the loopback.

| from the click to | samples | mean | median | p95 | max | goal (p95) | met |
|---|---|---|---|---|---|---|---|
| the first picture of the room's run | $n | $pic_mean ms | $pic_median ms | $pic_p95 ms | $pic_max ms | < 1000 ms | $met |
| the link shown (the room made) | $n | $link_mean ms | $link_median ms | $link_p95 ms | $link_max ms | | |

What lies between: the run going is left at its next wait (a long sleep of the title's ends
first), the Make goes out on a new WebSocket, and the server starts the run once it has measured
the round trips, which the page answers at the program's waits (each a display frame or less).
EOF2
cat "$RESULTS_DIR/online.md"

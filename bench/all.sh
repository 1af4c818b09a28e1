#!/usr/bin/env bash
# Every benchmark in one run, then the summary at the top of RESULTS.md: the
# figures the player gets, BLIXO beside both peers, each with its goal.
# Usage: bash bench/all.sh   (about 10 minutes; installs the peers)
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
# SUMMARY_ONLY=1: the summary again from the sections' figures as they stand,
# each of its own run (their dates are in their sections).
if [ -z "${SUMMARY_ONLY:-}" ]; then
    rm -f "$RESULTS_DIR"/*.values
    bash bench/pacing.sh
    bash bench/latency.sh
    bash bench/peers.sh
    bash bench/idle_cost.sh
    bash bench/net.sh
    bash bench/rollback.sh
    bash bench/online.sh
    bash bench/rooms.sh
    bash bench/headless.sh >/dev/null
    bash bench/tournament.sh >/dev/null
fi
for f in "$RESULTS_DIR"/*.values; do
    # shellcheck disable=SC1090
    . "$f"
done
yes_no() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }
# The worst delay: the one whose figure takes the most of what its bound
# allows beyond the delay (1 ms for a tick, 2 ms for key to screen): the
# largest p99 or p95 above its delay. Every delay's excess is printed beside
# it, so that the row shows what it was chosen from.
worst_tick="" worst_key="" tick_excess="" key_excess=""
for d in 1 5 10 25 55; do
    eval "p=\$tick${d}_p99 k=\$key${d}_p95 b=\$key${d}_bound"
    worst_tick+="$d $(awk -v p="$p" -v d="$d" 'BEGIN { print p - d }') $p"$'\n'
    worst_key+="$d $(awk -v k="$k" -v d="$d" 'BEGIN { print k - d }') $k $b"$'\n'
    tick_excess+="$(awk -v p="$p" -v d="$d" 'BEGIN { printf "%s%+.2f at %d", (d > 1) ? ", " : "", p - d, d }')"
    key_excess+="$(awk -v k="$k" -v d="$d" 'BEGIN { printf "%s%+.2f at %d", (d > 1) ? ", " : "", k - d, d }')"
done
read -r wt_d _ wt_p < <(echo -n "$worst_tick" | sort -k2 -g | tail -n 1)
read -r wk_d _ wk_p wk_b < <(echo -n "$worst_key" | sort -k2 -g | tail -n 1)

# Where a GPU draws GL the window goes through SDL's renderer instead.
gpu_note=""
compgen -G "/dev/dri/renderD*" >/dev/null || gpu_note="
This machine has no GPU (no render node in /dev/dri): the window's path
through SDL's renderer on a GPU is not measured here."

write_section summary <<EOF2
## Summary

$(if [ -z "${SUMMARY_ONLY:-}" ]; then echo "Measured $(machine), all in this one run
(\`bash bench/all.sh\`); the sections below say how."; else echo "Put together $(date -u '+%Y-%m-%d %H:%M UTC') from the sections below, each measured in a run
of its own on the date it gives (\`SUMMARY_ONLY=1 bash bench/all.sh\`); they say how."; fi) Every desktop figure is
taken at the X server, Xvfb: no compositor and no vsync.

| figure | BLIXO | armagetronad | gltron | goal | met |
|---|---|---|---|---|---|
| tick period at delay 10 (at the tick) | mean ${tick10_mean}, p99 ${tick10_p99}, max ${tick10_max} ms; ${tick10_over} % over delay + 1 ms | — | — | p99 ≤ 11 ms | $(yes_no "$tick10_p99 <= 11") |
| tick period, worst of delays 1, 5, 10, 25, 55 | p99 ${wt_p} ms at ${wt_d} ms, the most above its delay (p99 − delay, ms: ${tick_excess}) | — | — | p99 ≤ delay + 1 ms | $(yes_no "$wt_p <= $wt_d + 1") |
| key to screen, a turn in a running game (delay 10, at the X server) | median ${key10_median}, p95 ${key10_p95}, max ${key10_max} ms; ${key10_over} % over the bound | — | — | p95 ≤ ${key10_bound} ms (one tick + 2 ms) | $(yes_no "$key10_p95 <= $key10_bound") |
| key to screen, worst of delays 1, 5, 10, 25, 55 | p95 ${wk_p} ms at ${wk_d} ms, the most above its delay (p95 − delay, ms: ${key_excess}) | — | — | p95 ≤ delay + 2 ms | $(yes_no "$wk_p <= $wk_b") |
| first frame on screen (at the X server) | ${first_BLIXO} ms | ${first_armagetronad} ms | ${first_gltron} ms | < 100 ms | $(yes_no "$first_BLIXO < 100") |
| memory (RSS) in play | ${rss_BLIXO} MiB | ${rss_armagetronad} MiB | ${rss_gltron} MiB | < 25 MiB | $(yes_no "$rss_BLIXO < 25") |
| CPU in a running game, with the X server (Xvfb) | median ${cpu_BLIXO} %, ${cpu_low_BLIXO}–${cpu_high_BLIXO} % in ${cpu_windows_BLIXO} windows | ${cpu_armagetronad} % | ${cpu_gltron} % | < 2 % in every window | $(yes_no "$cpu_high_BLIXO < 2") |
| CPU a frame shown, with the X server; frames a second | ${frame_ms_BLIXO} ms; ${fps_BLIXO} | ${frame_ms_armagetronad} ms; ${fps_armagetronad} | ${frame_ms_gltron} ms; ${fps_gltron} | | |
| "Play online" to a playing page (browser, loopback) | median ${online_median}, p95 ${online_p95} ms | — | — | p95 < 1000 ms | $(yes_no "$online_p95 < 1000") |
| rooms of three one server core holds with no stall (loopback) | ${rooms_held} (a room ${rooms_cpu_per_room} % of the core, ${rooms_rss_per_room} kB) | — | — | ≥ 1000 | $(yes_no "$rooms_held >= 1000") |
| computer pilot: level 3 against the game's own, games of two | ${pilot_top} won | — | — | ≥ 95 % | $(yes_no "$pilot_top_rate >= 95") |
| computer pilot: each level against the one below, the weakest | ${pilot_below} % (${pilot_below_row}) | — | — | ≥ 65 % | $(yes_no "$pilot_below >= 65") |
| computer pilot: the slowest decision of a level | ${pilot_worst} µs | — | — | < 100 µs | $(yes_no "$pilot_worst < 100") |
| computer pilot: rides into a lit pixel with a way out | ${pilot_blunders} | — | — | 0 | $(yes_no "$pilot_blunders == 0") |
| network play ahead of the stream: a joiner's own turn, key to its own window, the worst link (0 to 100 ms each way, 0..30 ms jitter) | p95 ${ahead_own_p95} ms at ${ahead_own_link} ms | — | — | p95 ≤ ${ahead_own_bound} ms (one tick + one 60 Hz refresh) | $(yes_no "$ahead_own_p95 <= $ahead_own_bound") |
| network play ahead of the stream: that turn on the other machine's screen, the link furthest over its goal | p95 ${ahead_other_p95} ms at ${ahead_other_link} ms | — | — | p95 ≤ ${ahead_other_bound} ms (one way + one tick + one refresh) | $(yes_no "$ahead_other_p95 <= $ahead_other_bound") |
| network play ahead of the stream: messages a second a machine in play, the most of either way | ${ahead_wire} at ${ahead_wire_link} ms | — | — | ≤ 30 | $(yes_no "$ahead_wire <= 30") |
| threads in play | ${threads_BLIXO} | ${threads_armagetronad} | ${threads_gltron} | | |
${gpu_note}
EOF2
cat bench/results/summary.md

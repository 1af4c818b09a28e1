#!/usr/bin/env bash
# Headless throughput (Google Benchmark): whole games of computer-steered
# riders, a whole scripted run, and one tick, without a window.
# Usage: bash bench/headless.sh [Google Benchmark options]
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_build
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BUILD/bench/blixo_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" | tee "$out"
table=$(awk '
    /_median / {
        name = $1; sub(/_median$/, "", name)
        extra = ""
        for (i = 7; i <= NF; ++i) extra = extra " " $i
        printf "| %s | %s %s | %s |\n", name, $2, $3, extra
    }' "$out")
write_section headless <<EOF2
## Headless throughput

Measured $(machine).
Google Benchmark (\`bench/headless_bench.cpp\`, Release build), medians of three
repetitions. \`BM_PilotGame\`: one whole game, every rider steered by the
computer (all players named BLIXO in the state), set-up to the winner;
\`BM_ScriptedRun\`: the whole program on a script, from the credit line to Esc,
with one game of three computer-steered riders; \`BM_Tick\`: one tick of two
riders.

| benchmark | time per iteration | counters |
|---|---|---|
${table}
EOF2
cat bench/results/headless.md

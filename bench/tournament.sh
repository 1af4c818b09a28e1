#!/usr/bin/env bash
# The computer pilot's levels in a tournament on the headless game: win
# rates with their 95 % intervals, ticks survived, the cost of a decision,
# the power moves made and any ride into a lit pixel with a way out.
# Usage: bash bench/tournament.sh [GAMES_PER_MATCH (default 500)] [WORKERS (default 4)]
set -eu
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_build
games=${1:-500}
workers=${2:-4}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s)
"$BUILD/bench/blixo_tournament" "$games" "$workers" >"$out"
took=$(($(date +%s) - start))
write_section tournament <<EOF2
## Computer pilot levels

Measured $(machine); ${workers} processes, ${took} s.
\`bench/tournament.cpp\`: whole games on the headless game in one process
each, from fixed seeds (game N of every match plays seed 1000 + N), each
level (\`--pilot\`) against the one below, against the others and against the
game's own pilot (\`classic\`). Two riders, and three: one level against two
of another (equal strength would win a third). The games go by turns
through four kinds (no dots and no charges, 20 dots of each colour, 5
charges each, both) and through both speed modes and both speed-key modes;
the seats go by turns, so that moving first favours neither side. A game
still going after 40000 ticks counts as a draw. A win rate is the games won
of all played, with Wilson's 95 % interval. Ticks survived: the mean over
each side's riders (in a game of two, the winner rides until the other
crashes, so both sides show the game's length).

A decision's cost is the time of one level's step (which keys it holds)
in this Release build; one that took over 20 µs is made again on the same
screen up to four times and the least time counts, so that a wait for a
busy processor is not taken for the decision's own cost. "Into a lit pixel
with a way out": the level's rider crashed in a step in which the rules
left it a free pixel to move onto (a free heading, or with a charge ready a
side jump onto a free pixel or a beam through the pixel ahead).

$(cat "$out")
EOF2
# The summary's figures (bench/all.sh): the top level against the game's
# own pilot, the weakest of the levels against the one below, the slowest
# decision, the rides into a lit pixel with a way out.
awk 'BEGIN { FS = " *\\| *"; below = 101 }
    $2 == "level 3 against classic" && $3 == 2 { top = $6; split($6, r, " "); top_rate = r[1] }
    ($2 == "level 1 against classic" || $2 == "level 2 against level 1" || $2 == "level 3 against level 2") && $3 == 2 {
        split($6, r, " "); if (r[1] + 0 < below) { below = r[1] + 0; below_row = $2 }
    }
    $2 ~ /^level [123]$/ && $8 ~ /µs/ { split($7, w, " "); if (w[1] + 0 > worst) worst = w[1] + 0; blunders += $11 }
    END {
        printf "pilot_top='\''%s'\''\npilot_top_rate=%s\npilot_below=%s\npilot_below_row='\''%s'\''\npilot_worst=%s\npilot_blunders=%d\n",
            top, top_rate, below, below_row, worst, blunders
    }' "$RESULTS_DIR/tournament.md" >"$RESULTS_DIR/tournament.values"
cat "$RESULTS_DIR/tournament.md"

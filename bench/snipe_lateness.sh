#!/bin/sh
# Lateness of the first bid after the firing time, end to end: runs the budget scenario of the
# snipe e2e test (the real program, its pane and the practice site on a private Xvfb) several
# times and prints the distribution of "first bid at the site − fire_at" in seconds.
#   bench/snipe_lateness.sh [runs] [build dir]   (ten runs are the measure of record)
set -eu
runs=${1:-5}
build=${2:-$(dirname "$0")/../build}
test="$build/tests/e2e/snipe_e2e_test"
[ -x "$test" ] || { echo "build snipe_e2e_test first" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    "$test" --gtest_filter='SnipeEndToEnd.a_budget_that_runs_out*' 2>/dev/null |
        sed -n 's/^\[lateness\] first bid \([-0-9.]*\) s after fire_at$/\1/p' >>"$out" || true
done
sort -n "$out" | awk -v runs="$runs" '
    { v[NR] = $1; s += $1 }
    END {
        if (NR == 0) { print "no run finished"; exit 1 }
        printf "runs %d (finished %d)  min %.3f  median %.3f  mean %.3f  max %.3f  s  (goal: median <= 0.500 s)\n",
               runs, NR, v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), s / NR, v[NR]
        printf "all:"; for (i = 1; i <= NR; i++) printf " %.3f", v[i]; printf "\n"
    }'

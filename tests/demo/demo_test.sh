#!/usr/bin/env bash
# The newcomer's demo, headless and without a video, bounded in time: the practice site's own
# record must show the snipe won within its budget, every bid of the demo account within it,
# and the program must have settled 落札.
#   demo_test.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
budget=35000

TAMARISK_NO_SETUP=1 TAMARISK_BUILD="$build" TAMARISK_DEMO_OUT="$out" TAMARISK_DEMO_VIDEO=0 \
    TAMARISK_DEMO_TIMEOUT=${TAMARISK_DEMO_TIMEOUT:-420} "$src/scripts/demo" | tee "$out/demo.txt"

fail() { echo "demo test: $*" >&2; exit 1; }
[ -s "$out/record.json" ] || fail "no record of the auction"
jq -e '.auction.ended == true' "$out/record.json" >/dev/null || fail "the auction did not end"
jq -e '.auction.top == "demo"' "$out/record.json" >/dev/null ||
    fail "the demo account did not win: $(jq -c '.auction | {top, price}' "$out/record.json")"
jq -e --argjson b "$budget" '.auction.price <= $b' "$out/record.json" >/dev/null || fail "won above the budget"
jq -e --argjson b "$budget" '[.bids[] | select(.bidder == "demo")] | length > 0 and all(.amount <= $b)' \
    "$out/record.json" >/dev/null || fail "a bid above the budget: $(jq -c '[.bids[] | .amount]' "$out/record.json")"
grep -q '"status": *"落札"' "$out/data/Tamarisk/snipes.json" || fail "the program did not settle 落札"
for f in demo_1_reserved.png demo_2_firing.png demo_3_won.png; do
    [ -s "$out/$f" ] || fail "no screenshot $f"
done
echo "demo test: won at $(jq '.auction.price' "$out/record.json") yen within $budget, settled 落札"

#!/usr/bin/env bash
# The file list's steps at a million rows beside the same steps at 100,000:
# stall_bench with VT_STALL_STEPS=list (drop, filter, choose Replace and
# Insert, Preview, Run over every row, Clear) on a folder of 1,000 folders of
# 1,000 files and on one of 100 folders of 1,000, in the same run. Prints the
# longest stall of every step (min / median / max over the rounds; goal
# < 250 ms at a million rows, < 100 ms at 100,000), the registration's
# longest stall at a million rows (goal <= 30 ms on the median) and the time
# a million rows take for the registration and the run against 100,000 rows
# (ratio of the medians, with the slowest and fastest pairing of rounds
# beside it; goal <= 12).
#   VT_MILLION_ROWS    rows of the big run (default 1000000)
#   VT_MILLION_ROUNDS  rounds of each (default 3)
#   VT_MILLION_TREES   a folder to keep the two trees in (made there on the
#                      first run, as <rows>/Photos, and used again by later
#                      runs); by default they are made under /tmp and removed
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
build=${VT_BENCH_BUILD:-build-bench}
big=${VT_MILLION_ROWS:-1000000}
small=$((big / 10))
rounds=${VT_MILLION_ROUNDS:-3}
stall="$build/bench/stall_bench"
[ -x "$stall" ] || { echo "million: $stall not built (run scripts/bench.sh)"; exit 1; }

out=$(mktemp -d "${TMPDIR:-/tmp}/vt-million-XXXXXX")
trap 'rm -rf "$out"' EXIT
trees=${VT_MILLION_TREES:-}
for rows in "$small" "$big"; do
  echo "== $rows rows"
  if [ -n "$trees" ]; then
    VT_STALL_DIR="$trees/$rows/Photos" VT_STALL_STEPS=list "$stall" "$rows" "$rounds" 2>/dev/null
  else
    VT_STALL_STEPS=list "$stall" "$rows" "$rounds" 2>/dev/null
  fi | tee "$out/$rows.txt" | sed -n '/^Longest stall/,$p'
done

# "took STEP  min / median / max ms" of a run's output: all three.
took() { grep -F "took $2 " "$out/$1.txt" | awk '{ print $(NF - 5), $(NF - 3), $(NF - 1) }'; }
echo
all=met
# The registration's longest stall at a million rows: min, median, max.
read -r rmin rmed rmax < <(grep -F "  register a dropped folder " "$out/$big.txt" | grep -v "took " |
  sed -E 's|.* ([0-9.]+) / +([0-9.]+) / +([0-9.]+) ms.*|\1 \2 \3|')
verdict=met; meets "$rmed" "<=" 30 || verdict=MISSED all=MISSED
printf '%-28s %s rows: longest stall %s / %s / %s ms (min / median / max; goal <= 30 ms on the median): %s\n' \
  "registration stall:" "$big" "$rmin" "$rmed" "$rmax" "$verdict"
for step in "register a dropped folder" "Run (Insert, every row)"; do
  read -r smin smed smax < <(took "$small" "$step")
  read -r bmin bmed bmax < <(took "$big" "$step")
  r=$(quotient "$bmed" "$smed")
  verdict=met; meets "$r" "<=" 12 || verdict=MISSED all=MISSED
  printf '%-28s %s rows %s ms median, %s rows %s ms median: %.2fx (range %.2f..%.2f; goal <= 12): %s\n' \
    "$step:" "$small" "$smed" "$big" "$bmed" "$r" "$(quotient "$bmin" "$smax")" "$(quotient "$bmax" "$smin")" "$verdict"
done
grep -q "every step under .* in every round: OK" "$out/$big.txt" || all=MISSED
echo "a million rows within the goals (stalls, the registration's stall, registration and run): $all"

#!/usr/bin/env bash
# The folder walk (sorted children, creation date, 256-byte head of every
# plain file) over 100,000 files, timed beside the floor (the same system
# calls in a minimal C loop) and `find DIR -type f`, in the same round.
# Each time and the ratio walk/floor of each round are shown as
# min / median / max over the rounds. Target, on the median: our walk within
# 1.3x of the floor. Caches are warm: each program walks the tree once before
# the timed rounds.
#   VT_WALK_FILES   number of files (default 100000)
#   VT_WALK_ROUNDS  timed rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
build=${VT_BENCH_BUILD:-build-bench}
files=${VT_WALK_FILES:-100000}
rounds=${VT_WALK_ROUNDS:-5}
target=1.3

walker="$build/bench/walk_bench"
[ -x "$walker" ] || { echo "walk: $walker not built (run scripts/bench.sh)"; exit 1; }
floor="$build/bench/walk_floor"
cc -O2 -Wall -Wextra bench/walk_floor.c -o "$floor"

tree=$(mktemp -d "${TMPDIR:-/tmp}/vt-walk-XXXXXX")
trap 'rm -rf "$tree"' EXIT
start=$(date +%s%N)
"$floor" make "$tree" "$files"
echo "tree: $files files made in $(( ($(date +%s%N) - start) / 1000000 )) ms"

# Warm-up, then one measurement of each per round; find is timed from outside.
"$floor" walk "$tree" 1 >/dev/null
"$walker" --once "$tree" 1 >/dev/null
find "$tree" -type f >/dev/null
floor_ns=() ours_ns=() find_ns=() ratios=()
for ((r = 0; r < rounds; ++r)); do
  read -r f nf_floor _ < <("$floor" walk "$tree" 1)
  read -r o nf_ours _ < <("$walker" --once "$tree" 1)
  [ "$nf_floor" = "$nf_ours" ] || { echo "walk: file counts differ (floor $nf_floor, ours $nf_ours)"; exit 1; }
  a=$(date +%s%N); find "$tree" -type f >/dev/null; b=$(date +%s%N)
  floor_ns+=("$f") ours_ns+=("$o") find_ns+=("$((b - a))")
  ratios+=("$(quotient "$o" "$f")")
done

ms() { printf '%s\n' "$@" | spread %.1f 1e-6; }
echo "over $rounds rounds (min / median / max):"
echo "floor (C loop):      $(ms "${floor_ns[@]}") ms"
echo "FolderItem walk:     $(ms "${ours_ns[@]}") ms  ($nf_ours files)"
echo "find -type f:        $(ms "${find_ns[@]}") ms  (reference: names only, no stat or read)"
m=$(printf '%s\n' "${ratios[@]}" | median)
verdict=MISSED; meets "$m" "<=" "$target" && verdict=met
echo "ratio walk/floor:    $(printf '%s\n' "${ratios[@]}" | spread %.2fx) (target <= ${target}x on the median): $verdict"

#!/usr/bin/env bash
# The folder walk (sorted children, creation date, 256-byte head of every
# plain file) over 100,000 files, timed beside the floor (the same system
# calls in a minimal C loop) and `find DIR -type f`, in the same run.
# Target: our walk within 1.3x of the floor. Caches are warm: each program
# walks the tree once before the timed rounds.
#   VT_WALK_FILES   number of files (default 100000)
#   VT_WALK_ROUNDS  timed rounds, best kept (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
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

# Warm-up, then one measurement of each per round; each program reports its
# best round itself, find is timed from outside.
"$floor" walk "$tree" 1 >/dev/null
"$walker" --once "$tree" 1 >/dev/null
find "$tree" -type f >/dev/null
best_floor= best_ours= best_find=
for ((r = 0; r < rounds; ++r)); do
  read -r ns nf_floor _ < <("$floor" walk "$tree" 1)
  [ -z "$best_floor" ] || [ "$ns" -lt "$best_floor" ] && best_floor=$ns
  read -r ns nf_ours _ < <("$walker" --once "$tree" 1)
  [ -z "$best_ours" ] || [ "$ns" -lt "$best_ours" ] && best_ours=$ns
  a=$(date +%s%N); find "$tree" -type f >/dev/null; b=$(date +%s%N)
  ns=$((b - a))
  [ -z "$best_find" ] || [ "$ns" -lt "$best_find" ] && best_find=$ns
done
[ "$nf_floor" = "$nf_ours" ] || { echo "walk: file counts differ (floor $nf_floor, ours $nf_ours)"; exit 1; }

ms() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }
echo "floor (C loop):      $(ms "$best_floor")"
echo "FolderItem walk:     $(ms "$best_ours")  ($nf_ours files)"
echo "find -type f:        $(ms "$best_find")  (reference: names only, no stat or read)"
awk -v o="$best_ours" -v f="$best_floor" -v t="$target" 'BEGIN {
  r = o / f
  printf "ratio walk/floor: %.2fx (target <= %.1fx): %s\n", r, t, (r <= t ? "met" : "MISSED")
}'

#!/usr/bin/env bash
# Joining 1 GiB, in 200 parts and as one file: our join (join_bench, the
# joining worker) beside `cat` on the same inputs in the same run, best of
# several rounds, the two outputs compared byte for byte. Target: our speed
# at least 0.9x cat's (ratio = cat's time / ours). The files live in a
# temporary folder and are removed afterwards.
#   VT_JOIN_ROUNDS  timed rounds, best kept (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/join_bench"
[ -x "$prog" ] || { echo "join.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
rounds=${VT_JOIN_ROUNDS:-5}
target=0.9

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-join-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$tmp/single"
mkdir "$tmp/parts" "$tmp/out"
(cd "$tmp/parts" && split -n 200 -d -a 3 ../single part.)
cat "$tmp/single" "$tmp"/parts/* >/dev/null   # both read from the page cache

now() { date +%s%N; }

# measure LABEL INPUT...: best times of cat and of our join over the inputs.
measure() {
  local label=$1; shift
  local best_cat=0 best_ours=0 start ns
  for ((r = 0; r < rounds; ++r)); do
    rm -f "$tmp/out/cat" "$tmp/out/ours"; sync
    start=$(now); cat "$@" >"$tmp/out/cat"; ns=$(($(now) - start))
    { [ "$best_cat" -eq 0 ] || [ "$ns" -lt "$best_cat" ]; } && best_cat=$ns
    sync
    ns=$("$prog" --join "$tmp/out" ours "$@")
    { [ "$best_ours" -eq 0 ] || [ "$ns" -lt "$best_ours" ]; } && best_ours=$ns
    cmp -s "$tmp/out/cat" "$tmp/out/ours" || { echo "join.sh: $label: outputs differ" >&2; exit 1; }
  done
  awk -v l="$label" -v c="$best_cat" -v o="$best_ours" -v t="$target" 'BEGIN {
    mib = 1024; r = c / o
    printf "join of 1 GiB, %s: cat %.0f MiB/s, ours %.0f MiB/s, ratio %.2f (target >= %.1f) %s\n",
           l, mib / (c / 1e9), mib / (o / 1e9), r, t, (r >= t ? "OK" : "BELOW TARGET")
  }'
}

measure "200 parts" "$tmp"/parts/part.*
measure "one file" "$tmp/single"

#!/usr/bin/env bash
# Joining 1 GiB, in 200 parts and as one file: our join (join_bench, the
# joining worker) beside `cat` on the same inputs in the same round, several
# rounds, each output compared byte for byte with the 1 GiB it must be. Each speed and the ratio of
# each round (cat's time / ours) are shown as min / median / max over the
# rounds. Target, on the median: our speed at least 0.9x cat's. The files
# live in a temporary folder and are removed afterwards.
#   VT_JOIN_ROUNDS  timed rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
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
# MiB/s of 1 GiB written in each of the times (ns) given
speeds() { printf '%s\n' "$@" | awk '{ print 1024 / ($1 / 1e9) }' | spread %.0f; }

# measure LABEL INPUT...: cat and our join over the inputs, once each per round.
measure() {
  local label=$1; shift
  local cat_ns=() ours_ns=() ratios=() start c o m verdict
  # Each writes into the same state: the other's output gone and flushed
  # (a writer that follows a gigabyte just flushed is slowed down, whichever
  # it is), and the two take turns going first. Both outputs must be the
  # whole of the inputs: the parts are the single file cut up.
  for ((r = 0; r < rounds; ++r)); do
    for who in $( ((r % 2)) && echo "ours cat" || echo "cat ours"); do
      rm -f "$tmp/out/cat" "$tmp/out/ours"; sync
      if [ "$who" = cat ]; then
        start=$(now); cat "$@" >"$tmp/out/cat"; c=$(($(now) - start))
        cmp -s "$tmp/single" "$tmp/out/cat" || { echo "join.sh: $label: cat's output differs" >&2; exit 1; }
      else
        o=$("$prog" --join "$tmp/out" ours "$@")
        cmp -s "$tmp/single" "$tmp/out/ours" || { echo "join.sh: $label: outputs differ" >&2; exit 1; }
      fi
    done
    cat_ns+=("$c") ours_ns+=("$o") ratios+=("$(quotient "$c" "$o")")
  done
  m=$(printf '%s\n' "${ratios[@]}" | median)
  verdict="BELOW TARGET"; meets "$m" ">=" "$target" && verdict=OK
  echo "join of 1 GiB, $label, over $rounds rounds (min / median / max):"
  echo "  cat   $(speeds "${cat_ns[@]}") MiB/s"
  echo "  ours  $(speeds "${ours_ns[@]}") MiB/s"
  echo "  ratio $(printf '%s\n' "${ratios[@]}" | spread) (target >= $target on the median) $verdict"
}

measure "200 parts" "$tmp"/parts/part.*
measure "one file" "$tmp/single"

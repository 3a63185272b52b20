#!/usr/bin/env bash
# Memory of the duplicate comparison's result: two lists of 5,000 files in
# which 1,000 files on each side are named "README" and 1,000 "copyright",
# compared by name (every README matches every README), beside the same
# lists compared by size only (few matches), each round in a process of its
# own (dupes_bench --memory). Prints the peak memory and time of both as
# min / median / max over the rounds, the ratio of the medians, and what the
# name comparison adds per listed file. Holding every group in every row
# would take about 700 MB here.
#   VT_DUPES_ROUNDS  rounds of each comparison (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/dupes_bench"
[ -x "$prog" ] || { echo "dupes_memory.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
rounds=${VT_DUPES_ROUNDS:-5}

name_ns="" name_before="" name_peak="" size_ns="" size_before="" size_peak=""
for ((r = 0; r < rounds; ++r)); do
  read -r ns before peak files name_rows < <("$prog" --memory name)
  name_ns="$name_ns $ns"; name_before="$name_before $before"; name_peak="$name_peak $peak"
  read -r ns before peak _ size_rows < <("$prog" --memory size)
  size_ns="$size_ns $ns"; size_before="$size_before $before"; size_peak="$size_peak $peak"
done

awk -v nn="$name_ns" -v nb="$name_before" -v np="$name_peak" -v sn="$size_ns" -v sb="$size_before" \
    -v sp="$size_peak" -v f="$files" -v nr="$name_rows" -v sr="$size_rows" -v n="$rounds" '
# Sets mn, md, mx to the min, median and max of a list of numbers, times `scale`.
function spread(list, scale,   a, k, m, i, t) {
  m = split(list, a, " ")
  for (i = 2; i <= m; ++i) { t = a[i]; for (k = i - 1; k >= 1 && a[k] > t; --k) a[k + 1] = a[k]; a[k + 1] = t }
  mn = a[1] * scale; mx = a[m] * scale
  md = (m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2) * scale
}
BEGIN {
  printf "over %d rounds (min / median / max):\n", n
  spread(nn, 1e-6); nt = md; printf "by name: %d result rows, %.1f / %.1f / %.1f ms", nr, mn, md, mx
  spread(np, 1 / 1024); npm = md; printf ", peak %.1f / %.1f / %.1f MB", mn, md, mx
  spread(nb, 1 / 1024); nbm = md; printf " (lists alone %.1f MB)\n", md
  spread(sn, 1e-6); st = md; printf "by size: %d result rows, %.1f / %.1f / %.1f ms", sr, mn, md, mx
  spread(sp, 1 / 1024); spm = md; printf ", peak %.1f / %.1f / %.1f MB", mn, md, mx
  spread(sb, 1 / 1024); printf " (lists alone %.1f MB)\n", md
  printf "name vs size (medians): peak memory %.2fx, time %.2fx; the name comparison adds %.0f bytes per listed file (%d files)\n",
         npm / spm, nt / st, (npm - nbm) * 1024 * 1024 / f, f
}'

#!/usr/bin/env bash
# Memory of the duplicate comparison's result: two lists of 5,000 files in
# which 1,000 files on each side are named "README" and 1,000 "copyright",
# compared by name (every README matches every README), beside the same
# lists compared by size only (few matches), each in a process of its own
# (dupes_bench --memory). Prints the peak memory and time of both, their
# ratio, and what the name comparison adds per listed file. Holding every
# group in every row would take about 700 MB here.
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/dupes_bench"
[ -x "$prog" ] || { echo "dupes_memory.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
read -r name_ns name_before name_peak files name_rows < <("$prog" --memory name)
read -r size_ns size_before size_peak _ size_rows < <("$prog" --memory size)
awk -v nn="$name_ns" -v nb="$name_before" -v np="$name_peak" -v sn="$size_ns" -v sb="$size_before" \
    -v sp="$size_peak" -v f="$files" -v nr="$name_rows" -v sr="$size_rows" 'BEGIN {
  printf "by name: %d result rows, %.1f ms, peak %.1f MB (lists alone %.1f MB)\n", nr, nn / 1e6, np / 1024, nb / 1024
  printf "by size: %d result rows, %.1f ms, peak %.1f MB (lists alone %.1f MB)\n", sr, sn / 1e6, sp / 1024, sb / 1024
  printf "name vs size: peak memory %.2fx, time %.2fx; the name comparison adds %.0f bytes per listed file (%d files)\n",
         np / sp, nn / sn, (np - nb) * 1024 / f, f
}'

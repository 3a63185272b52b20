#!/usr/bin/env bash
# The duplicate comparison of one tree of 20,000 files, listed as source and
# target and compared by whole-file digest (dupes_bench --tree, the main
# window's comparison), beside `fdupes -r` and `jdupes -r` on the same tree in
# the same run, best of several rounds with warm caches. Targets: faster than
# fdupes, within 1.5x of jdupes. The files each tool finds with a copy are
# counted and must agree. The comparison is timed with its lists already
# built, as the user presses the button; the time the lists took is shown too.
# The tree lives in a temporary folder and is removed afterwards.
#   VT_DUPES_FILES   number of files (default 20000)
#   VT_DUPES_ROUNDS  timed rounds, best kept (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/dupes_bench"
[ -x "$prog" ] || { echo "dupes.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
files=${VT_DUPES_FILES:-20000}
rounds=${VT_DUPES_ROUNDS:-3}

# The reference tools, installed for the benchmark only.
missing=()
for tool in fdupes jdupes; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

tree=$(mktemp -d "${TMPDIR:-/tmp}/vt-dupes-XXXXXX")
trap 'rm -rf "$tree" "$tree.out"' EXIT
"$prog" --make "$tree" "$files"

now() { date +%s%N; }
# best_of CMD...: the best wall time of the command in ns; its output is kept in $tree.out
best_of() {
  local best=0 start ns
  for ((r = 0; r <= rounds; ++r)); do   # round 0 warms the caches
    start=$(now); "$@" >"$tree.out" 2>/dev/null; ns=$(($(now) - start))
    if [ "$r" -gt 0 ] && { [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; }; then best=$ns; fi
  done
  echo "$best"
}
listed() { grep -c . "$tree.out" || true; }

fdupes_ns=$(best_of fdupes -r "$tree"); fdupes_files=$(listed)
jdupes_ns=$(best_of jdupes -r -q "$tree"); jdupes_files=$(listed)
read -r ours_ns list_ns ours_files rows results < <("$prog" --tree "$tree" "$((rounds + 1))")
rm -f "$tree.out"

echo "tree: $rows files; files with a copy: fdupes $fdupes_files, jdupes $jdupes_files, ours $ours_files ($results result rows)"
if [ "$fdupes_files" != "$ours_files" ] || [ "$jdupes_files" != "$ours_files" ]; then
  echo "dupes.sh: the tools disagree on the files with a copy" >&2
  exit 1
fi
awk -v o="$ours_ns" -v l="$list_ns" -v f="$fdupes_ns" -v j="$jdupes_ns" 'BEGIN {
  printf "fdupes -r: %.0f ms, jdupes -r: %.0f ms, our comparison: %.0f ms (building both lists before it: %.0f ms)\n",
         f / 1e6, j / 1e6, o / 1e6, l / 1e6
  rf = f / o; rj = o / j
  printf "ours vs fdupes: %.2fx faster (target > 1) %s\n", rf, (rf > 1 ? "OK" : "BELOW TARGET")
  printf "ours vs jdupes: %.2fx its time (target <= 1.5) %s\n", rj, (rj <= 1.5 ? "OK" : "BELOW TARGET")
}'

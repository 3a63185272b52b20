#!/usr/bin/env bash
# The duplicate comparison of one tree of 20,000 files, listed as source and
# target and compared by whole-file digest (dupes_bench --tree, the main
# window's comparison: every candidate file read and hashed), beside
# `fdupes -r` and `jdupes -r` on the same tree in the same run, several rounds
# with warm caches, each summed up as min / median / max. Targets, on the
# medians: faster than fdupes, within 1.5x of jdupes. The files each tool finds with a copy are
# counted and must agree. The comparison is timed with its lists already
# built, as the user presses the button; the time the lists took is shown too.
# The tree lives in a temporary folder and is removed afterwards.
#   VT_DUPES_FILES   number of files (default 20000)
#   VT_DUPES_ROUNDS  timed rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/dupes_bench"
[ -x "$prog" ] || { echo "dupes.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
files=${VT_DUPES_FILES:-20000}
rounds=${VT_DUPES_ROUNDS:-5}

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
# rounds_of CMD...: the wall time of each round of the command in ns; its
# output is kept in $tree.out
rounds_of() {
  local start ns times=""
  for ((r = 0; r <= rounds; ++r)); do   # round 0 warms the caches
    start=$(now); "$@" >"$tree.out" 2>/dev/null; ns=$(($(now) - start))
    [ "$r" -gt 0 ] && times="$times $ns"
  done
  echo "$times"
}
listed() { grep -c . "$tree.out" || true; }

fdupes_ns=$(rounds_of fdupes -r "$tree"); fdupes_files=$(listed)
jdupes_ns=$(rounds_of jdupes -r -q "$tree"); jdupes_files=$(listed)
# Our round 0 warms the caches as well.
read -r list_ns ours_files rows results _ ours_ns < <("$prog" --tree "$tree" "$((rounds + 1))")
rm -f "$tree.out"

echo "tree: $rows files; files with a copy: fdupes $fdupes_files, jdupes $jdupes_files, ours $ours_files ($results result rows)"
if [ "$fdupes_files" != "$ours_files" ] || [ "$jdupes_files" != "$ours_files" ]; then
  echo "dupes.sh: the tools disagree on the files with a copy" >&2
  exit 1
fi
awk -v o="$ours_ns" -v l="$list_ns" -v f="$fdupes_ns" -v j="$jdupes_ns" -v n="$rounds" '
# Splits a list of times into a sorted array and sets min, med, max (ms).
function spread(list, a,   k, m, i, t) {
  m = split(list, a, " ")
  for (i = 2; i <= m; ++i) { t = a[i]; for (k = i - 1; k >= 1 && a[k] > t; --k) a[k + 1] = a[k]; a[k + 1] = t }
  mn = a[1] / 1e6; mx = a[m] / 1e6
  md = (m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2) / 1e6
}
BEGIN {
  printf "wall time over %d rounds (min / median / max):\n", n
  spread(f, A); fm = md; printf "  fdupes -r            %9.0f / %9.0f / %9.0f ms\n", mn, md, mx
  spread(j, B); jm = md; printf "  jdupes -r            %9.0f / %9.0f / %9.0f ms\n", mn, md, mx
  spread(o, C); om = md; printf "  our comparison       %9.0f / %9.0f / %9.0f ms  (building both lists before it: %.0f ms)\n", mn, md, mx, l / 1e6
  rf = fm / om; rj = om / jm
  printf "ours vs fdupes (medians): %.2fx faster (target > 1) %s\n", rf, (rf > 1 ? "OK" : "BELOW TARGET")
  printf "ours vs jdupes (medians): %.2fx its time (target <= 1.5) %s\n", rj, (rj <= 1.5 ? "OK" : "BELOW TARGET")
}'

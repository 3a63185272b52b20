#!/usr/bin/env bash
# The duplicate comparison of one tree of 20,000 files, listed as source and
# target and compared by whole-file digest (dupes_bench --tree, the main
# window's comparison: every candidate file read and hashed, several at once
# on the digest pool), beside `fdupes -r` and `jdupes -r` on the same tree.
# Each round runs all three one after the other (ours in a process of its
# own, its lists built afresh), so that the ratios of one round are measured
# under the same load; times and ratios are shown as min / median / max over
# the rounds. Targets, on the medians of the ratios: the comparison within
# 1.5x of jdupes, the comparison with both lists built before it no slower
# than jdupes, and faster than fdupes. The files each tool finds with a copy are counted and must
# agree. Caches are warm: every program runs once before the timed rounds.
# The tree lives in a temporary folder and is removed afterwards.
#   VT_DUPES_FILES   number of files (default 20000)
#   VT_DUPES_ROUNDS  timed rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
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
# timed CMD...: the wall time of the command in ns; its output goes to $tree.out.
timed() {
  local start
  start=$(now); "$@" >"$tree.out" 2>/dev/null; echo $(($(now) - start))
}
listed() { grep -c . "$tree.out" || true; }

# Warm-up: every program reads the whole tree once.
timed fdupes -r "$tree" >/dev/null
timed jdupes -r -q "$tree" >/dev/null
"$prog" --tree "$tree" 1 >/dev/null 2>&1

fdupes_ns=() jdupes_ns=() list_ns=() ours_ns=() total_ns=() vs_jdupes=() vs_fdupes=() vs_fdupes_listed=()
listed_vs_jdupes=()
for ((r = 0; r < rounds; ++r)); do
  f=$(timed fdupes -r "$tree"); fdupes_files=$(listed)
  j=$(timed jdupes -r -q "$tree"); jdupes_files=$(listed)
  read -r l ours_files rows results o < <("$prog" --tree "$tree" 1 2>/dev/null)
  if [ "$fdupes_files" != "$ours_files" ] || [ "$jdupes_files" != "$ours_files" ]; then
    echo "dupes.sh: the tools disagree on the files with a copy" \
      "(fdupes $fdupes_files, jdupes $jdupes_files, ours $ours_files)" >&2
    exit 1
  fi
  fdupes_ns+=("$f") jdupes_ns+=("$j") list_ns+=("$l") ours_ns+=("$o") total_ns+=("$((l + o))")
  vs_jdupes+=("$(quotient "$o" "$j")")
  vs_fdupes+=("$(quotient "$f" "$o")")
  vs_fdupes_listed+=("$(quotient "$f" "$((l + o))")")
  listed_vs_jdupes+=("$(quotient "$((l + o))" "$j")")
done
rm -f "$tree.out"

ms() { printf '%s\n' "$@" | spread %9.0f 1e-6; }
ratio() { printf '%s\n' "$@" | spread %.2fx; }
med() { printf '%s\n' "$@" | median; }
echo "tree: $rows files; files with a copy: fdupes $fdupes_files, jdupes $jdupes_files, ours $ours_files ($results result rows)"
echo "digest pool: $(nproc) cores available"
echo "wall time over $rounds rounds (min / median / max):"
echo "  fdupes -r                     $(ms "${fdupes_ns[@]}") ms"
echo "  jdupes -r                     $(ms "${jdupes_ns[@]}") ms"
echo "  our comparison                $(ms "${ours_ns[@]}") ms"
echo "  building both lists           $(ms "${list_ns[@]}") ms"
echo "  lists and comparison          $(ms "${total_ns[@]}") ms"
echo "ratios of each round (min / median / max), judged on the median:"
verdict=MISSED; meets "$(med "${vs_jdupes[@]}")" "<=" 1.5 && verdict=met
echo "  comparison / jdupes           $(ratio "${vs_jdupes[@]}") (target <= 1.5x): $verdict"
verdict=MISSED; meets "$(med "${listed_vs_jdupes[@]}")" "<=" 1 && verdict=met
echo "  (lists + comparison) / jdupes $(ratio "${listed_vs_jdupes[@]}") (target <= 1x): $verdict"
verdict=MISSED; meets "$(med "${vs_fdupes[@]}")" ">=" 1 && verdict=met
echo "  fdupes / comparison           $(ratio "${vs_fdupes[@]}") (target > 1x): $verdict"
verdict=MISSED; meets "$(med "${vs_fdupes_listed[@]}")" ">=" 1 && verdict=met
echo "  fdupes / (lists + comparison) $(ratio "${vs_fdupes_listed[@]}") (target > 1x): $verdict"

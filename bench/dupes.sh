#!/usr/bin/env bash
# The duplicate comparison by whole-file digest (the main window's
# comparison: every candidate file read and hashed, several at once on the
# digest pool), in two set-ups, each beside `jdupes -r` on the same files:
#  - one folder on both lists: a tree of 20,000 files listed as source and
#    target (dupes_bench --tree), how the copies inside one folder are
#    found; `fdupes -r` runs beside it too;
#  - two trees: the same kind of tree of 19,400 files split by folder into
#    two trees of 9,700, one listed as source and the other as target
#    (dupes_bench --trees), with copies inside each tree and across.
# Each round runs every program one after the other (ours in a process of
# its own, its lists built afresh), so that the ratios of one round are
# measured under the same load; times and ratios are shown as min / median /
# max over the rounds. Targets, on the medians of the ratios: the comparison
# within 1.5x of jdupes and faster than fdupes, and the comparison with both
# lists built before it no slower than jdupes, in both set-ups. The files
# each tool finds with a copy are counted and must agree (for two trees: the
# source files with a copy in the other tree). Caches are warm: every
# program runs once before the timed rounds. The trees live in a temporary
# folder and are removed afterwards.
#   VT_DUPES_FILES      files of the one tree (default 20000)
#   VT_DUPES_TWO_FILES  files of the two trees together (default 19400)
#   VT_DUPES_ROUNDS     timed rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
prog="${VT_BENCH_BUILD:-build-bench}/bench/dupes_bench"
[ -x "$prog" ] || { echo "dupes.sh: $prog is not built; run scripts/bench.sh" >&2; exit 1; }
files=${VT_DUPES_FILES:-20000}
two_files=${VT_DUPES_TWO_FILES:-19400}
rounds=${VT_DUPES_ROUNDS:-5}

# The reference tools, installed for the benchmark only.
missing=()
for tool in fdupes jdupes; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" != 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

tree=$(mktemp -d "${TMPDIR:-/tmp}/vt-dupes-XXXXXX")
two=$(mktemp -d "${TMPDIR:-/tmp}/vt-dupes2-XXXXXX")
trap 'rm -rf "$tree" "$tree.out" "$two"' EXIT
"$prog" --make "$tree" "$files"
"$prog" --make-two "$two" "$two_files"

now() { date +%s%N; }
# timed CMD...: the wall time of the command in ns; its output goes to $tree.out.
timed() {
  local start
  start=$(now); "$@" >"$tree.out" 2>/dev/null; echo $(($(now) - start))
}
listed() { grep -c . "$tree.out" || true; }
# The files of the source tree ($two/a) in a set of jdupes' output that also
# holds a file of the target tree ($two/b).
listed_across() {
  awk -v a="$two/a/" -v b="$two/b/" '
    function flush() { if (hasB) total += inA; inA = 0; hasB = 0 }
    /^$/ { flush(); next }
    index($0, a) == 1 { ++inA }
    index($0, b) == 1 { hasB = 1 }
    END { flush(); print total + 0 }' "$tree.out"
}

# Warm-up: every program reads the whole tree once.
timed fdupes -r "$tree" >/dev/null
timed jdupes -r -q "$tree" >/dev/null
"$prog" --tree "$tree" 1 >/dev/null 2>&1
timed jdupes -r -q "$two/a" "$two/b" >/dev/null
"$prog" --trees "$two/a" "$two/b" 1 >/dev/null 2>&1

fdupes_ns=() jdupes_ns=() list_ns=() ours_ns=() total_ns=() vs_jdupes=() vs_fdupes=() vs_fdupes_listed=()
listed_vs_jdupes=()
two_jdupes_ns=() two_list_ns=() two_ours_ns=() two_total_ns=() two_vs_jdupes=() two_listed_vs_jdupes=()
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

  j=$(timed jdupes -r -q "$two/a" "$two/b"); jdupes_across=$(listed_across)
  read -r l ours_across two_rows two_results o < <("$prog" --trees "$two/a" "$two/b" 1 2>/dev/null)
  if [ "$jdupes_across" != "$ours_across" ]; then
    echo "dupes.sh: jdupes and ours disagree on the source files with a copy in the other tree" \
      "(jdupes $jdupes_across, ours $ours_across)" >&2
    exit 1
  fi
  two_jdupes_ns+=("$j") two_list_ns+=("$l") two_ours_ns+=("$o") two_total_ns+=("$((l + o))")
  two_vs_jdupes+=("$(quotient "$o" "$j")")
  two_listed_vs_jdupes+=("$(quotient "$((l + o))" "$j")")
done
rm -f "$tree.out"

ms() { printf '%s\n' "$@" | spread %9.0f 1e-6; }
ratio() { printf '%s\n' "$@" | spread %.2fx; }
med() { printf '%s\n' "$@" | median; }
# show_times JDUPES OURS LISTS TOTAL: the times of one set-up (names of arrays).
show_times() {
  local -n jd=$1 ours=$2 lists=$3 total=$4
  echo "  jdupes -r                     $(ms "${jd[@]}") ms"
  echo "  our comparison                $(ms "${ours[@]}") ms"
  echo "  building both lists           $(ms "${lists[@]}") ms"
  echo "  lists and comparison          $(ms "${total[@]}") ms"
}
# show_ratios VS_JDUPES LISTED_VS_JDUPES: the ratios to jdupes of one set-up
# and their verdicts.
show_ratios() {
  local -n vs=$1 listed=$2
  local verdict=MISSED
  meets "$(med "${vs[@]}")" "<=" 1.5 && verdict=met
  echo "  comparison / jdupes           $(ratio "${vs[@]}") (target <= 1.5x): $verdict"
  verdict=MISSED; meets "$(med "${listed[@]}")" "<=" 1 && verdict=met
  echo "  (lists + comparison) / jdupes $(ratio "${listed[@]}") (target <= 1x): $verdict"
}

echo "one folder on both lists"
echo "tree: $rows files; files with a copy: fdupes $fdupes_files, jdupes $jdupes_files, ours $ours_files ($results result rows)"
echo "digest pool: $(nproc) cores available"
echo "wall time over $rounds rounds (min / median / max):"
echo "  fdupes -r                     $(ms "${fdupes_ns[@]}") ms"
show_times jdupes_ns ours_ns list_ns total_ns
echo "ratios of each round (min / median / max), judged on the median:"
show_ratios vs_jdupes listed_vs_jdupes
verdict=MISSED; meets "$(med "${vs_fdupes[@]}")" ">=" 1 && verdict=met
echo "  fdupes / comparison           $(ratio "${vs_fdupes[@]}") (target > 1x): $verdict"
verdict=MISSED; meets "$(med "${vs_fdupes_listed[@]}")" ">=" 1 && verdict=met
echo "  fdupes / (lists + comparison) $(ratio "${vs_fdupes_listed[@]}") (target > 1x): $verdict"

echo
echo "two trees"
echo "trees: $two_rows + $((two_files - two_rows)) files; source files with a copy in the other tree: jdupes $jdupes_across, ours $ours_across ($two_results result rows)"
echo "wall time over $rounds rounds (min / median / max):"
show_times two_jdupes_ns two_ours_ns two_list_ns two_total_ns
echo "ratios of each round (min / median / max), judged on the median:"
show_ratios two_vs_jdupes two_listed_vs_jdupes

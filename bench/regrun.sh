#!/usr/bin/env bash
# The file jobs of the main window over a tree of 100,000 small files (100
# folders of 1,000), each timed beside its floor in the same round, from the
# user's act to what the user sees, over several rounds:
#
#   job                                  floor                                   target
#   registration of the dropped folder,  a bare C loop (bench/regrun_floor.c):     <= 1.6
#   files only (drop -> unlocked window  pre-count (every folder's listing read,
#   showing every row, filter and        plain files counted), then the walk
#   preview included)                    (each listing read and sorted; per plain
#                                        file statx, open, fstat, pread of 256
#                                        bytes, close)
#   rename run, Insert "x_" on every     a bare renameat2(RENAME_NOREPLACE) loop   <= 1.5
#   row (press of Run -> closing         over the same files, names read
#   message)                             beforehand
#   copy into a folder                   find DIR -type f -print0 |                <= 1.5
#                                          xargs -0 cp -n -p -t DEST
#   move into a folder (same file        find DIR -type f -print0 |                <= 1.3
#   system)                                xargs -0 mv -n -t DEST
#   permanent delete, files only         find DIR -type f -delete                  <= 1.2
#
# Every time of ours, of the floor and their ratio is printed as
# min / median / max over the rounds; a target is judged on the median ratio
# (the machine may be shared: only ratios measured in the same round mean
# much). Also printed: the memory per listed row, swapping the names of the
# two halves of every folder against the plain rename, the peak memory of a
# run against that of the listing, and the longest time the event loop waited
# (registration job, rename, copy, move and delete runs).
# Caches are warm for registration and rename: the tree is walked once first.
#   VT_REGRUN_FOLDERS  folders (default 100)
#   VT_REGRUN_PER      files per folder (default 1000)
#   VT_REGRUN_ROUNDS   rounds (default 3)
#   VT_REGRUN_JOBS     the jobs to time, of "registration rename copy move
#                      delete" (default all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
build=${VT_BENCH_BUILD:-build-bench}
folders=${VT_REGRUN_FOLDERS:-100}
per=${VT_REGRUN_PER:-1000}
rounds=${VT_REGRUN_ROUNDS:-3}
jobs=${VT_REGRUN_JOBS:-registration rename copy move delete}
timed() { [[ " $jobs " == *" $1 "* ]]; }
files=$((folders * per))

ours="$build/bench/regrun_bench"
[ -x "$ours" ] || { echo "regrun: $ours not built (run scripts/bench.sh)"; exit 1; }
floor="$build/bench/regrun_floor"
cc -O2 -Wall -Wextra bench/regrun_floor.c -o "$floor"

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-regrun-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "${XDG_RUNTIME_DIR:-}" ] || { export XDG_RUNTIME_DIR="$work/xdg"; mkdir -m 700 "$XDG_RUNTIME_DIR"; }
tree="$work/tree"
mkdir "$tree"
"$floor" make "$tree" "$folders" "$per"
"$floor" register "$tree" >/dev/null

now() { date +%s%N; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.0f ms", ns / 1e6 }'; }
count_files() { find "$1" -type f | wc -l; }
# A fresh copy of the tree at $1 (made like the tree, untimed).
fresh() { rm -rf "$1"; mkdir "$1"; "$floor" make "$1" "$folders" "$per"; }
check() { [ "$2" = "$3" ] || { echo "regrun: $1: $2 files where $3 were expected"; exit 1; }; }

declare -A o_ns f_ns ratio
add() { o_ns[$1]+=" $2"; f_ns[$1]+=" $3"; ratio[$1]+=" $(quotient "$2" "$3")"; }
swap_ratios=() peak_ratios=() gaps=()

for ((r = 1; r <= rounds; ++r)); do
  # Registration: the floor and ours over the same warm tree.
  if timed registration; then
  read -r f _ < <("$floor" register "$tree")
  out=$("$ours" register "$tree" 1)
  o=$(echo "$out" | field round)
  [ "$r" -gt 1 ] || overhead=$(echo "$out" | field row_overhead) rowbytes=$(echo "$out" | field row_bytes)
  add registration "$o" "$f"
  echo "round $r registration: ours $(ms "$o"), floor $(ms "$f")"
  fi

  # Rename: "x_" put before every name; each time the names are put back by
  # the floor's loop, untimed.
  if timed rename; then
  read -r f _ < <("$floor" rename "$tree" prefix)
  "$floor" rename "$tree" unprefix >/dev/null
  out=$("$ours" rename "$tree" prefix)
  o=$(echo "$out" | field run)
  "$floor" rename "$tree" unprefix >/dev/null
  add rename "$o" "$f"
  peak_ratios+=("$(echo "$out" | awk '{ print $10 / $8 }')")
  gaps+=("$(echo "$out" | field maxgap)")
  echo "round $r rename: ours $(ms "$o"), floor $(ms "$f"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
  plain=$o
  # Twice, so the tree ends as it began.
  for pass in 1 2; do
    out=$("$ours" rename "$tree" swap)
    gaps+=("$(echo "$out" | field maxgap)")
    [ "$pass" = 2 ] && swap_ratios+=("$(quotient "$(echo "$out" | field run)" "$plain")")
  done
  fi

  # Copy into a folder.
  if timed copy; then
  rm -rf "$work/c1" "$work/c2"; mkdir "$work/c1" "$work/c2"
  out=$("$ours" files "$tree" "$work/c1" copy)
  o=$(echo "$out" | field files)
  gaps+=("$(echo "$out" | field maxgap)")
  a=$(now); find "$tree" -type f -print0 | xargs -0 cp -n -p -t "$work/c2"; b=$(now)
  check "copy (ours)" "$(count_files "$work/c1")" "$files"
  check "copy (floor)" "$(count_files "$work/c2")" "$files"
  add copy "$o" "$((b - a))"
  echo "round $r copy: ours $(ms "$o"), floor $(ms "$((b - a))"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
  rm -rf "$work/c1" "$work/c2"
  fi

  # Move into a folder of the same file system: two fresh trees.
  if timed move; then
  fresh "$work/m1"; fresh "$work/m2"
  rm -rf "$work/d1" "$work/d2"; mkdir "$work/d1" "$work/d2"
  out=$("$ours" files "$work/m1" "$work/d1" move)
  o=$(echo "$out" | field files)
  gaps+=("$(echo "$out" | field maxgap)")
  a=$(now); find "$work/m2" -type f -print0 | xargs -0 mv -n -t "$work/d2"; b=$(now)
  check "move (ours)" "$(count_files "$work/d1")" "$files"
  check "move (floor)" "$(count_files "$work/d2")" "$files"
  add move "$o" "$((b - a))"
  echo "round $r move: ours $(ms "$o"), floor $(ms "$((b - a))"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
  rm -rf "$work/m1" "$work/m2" "$work/d1" "$work/d2"
  fi

  # Permanent delete of the files (the folders stay): two fresh trees.
  if timed delete; then
  # The side that goes first takes turns from round to round: whichever
  # goes second finds the disk busier with what the first one did.
  fresh "$work/x1"; fresh "$work/x2"
  if ((r % 2 == 0)); then a=$(now); find "$work/x2" -type f -delete; b=$(now); fi
  out=$("$ours" files "$work/x1" "$work/x1" delete)
  o=$(echo "$out" | field files)
  gaps+=("$(echo "$out" | field maxgap)")
  if ((r % 2 == 1)); then a=$(now); find "$work/x2" -type f -delete; b=$(now); fi
  check "delete (ours)" "$(count_files "$work/x1")" 0
  check "delete (floor)" "$(count_files "$work/x2")" 0
  add delete "$o" "$((b - a))"
  echo "round $r delete: ours $(ms "$o"), floor $(ms "$((b - a))"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
  rm -rf "$work/x1" "$work/x2"
  fi
done
out=$("$ours" freeze-register "$tree")
gaps+=("$(echo "$out" | field maxgap)")

echo
echo "$files files ($folders folders of $per), $rounds rounds; min / median / max (the machine may be shared:"
echo "judge the ratios, measured in the same round)"
all=met
report() {
  local job=$1 target=$2 label=$3 m verdict=met
  timed "$job" || return 0
  m=$(printf '%s\n' ${ratio[$job]} | median)
  meets "$m" "<=" "$target" || verdict=MISSED all=MISSED
  printf '%-44s ours %s ms, floor %s ms\n' "$label" "$(printf '%s\n' ${o_ns[$job]} | spread %.0f 1e-6)" \
    "$(printf '%s\n' ${f_ns[$job]} | spread %.0f 1e-6)"
  printf '%-44s ratio %s (target <= %s on the median): %s\n' "" "$(printf '%s\n' ${ratio[$job]} | spread %.2f)" "$target" "$verdict"
}
report registration 1.6 "registration (drop -> window shows every row)"
report rename 1.5 "rename run, Insert \"x_\" (Run -> closing)"
report copy 1.5 "copy into a folder"
report move 1.3 "move into a folder (same file system)"
report delete 1.2 "permanent delete, files only"
echo "every ratio within its target: $all"
echo
if timed registration; then
  verdict=met; meets "$overhead" "<=" 1024 || verdict=MISSED
  echo "cells of a row (both lists): $rowbytes bytes; memory beyond them: $overhead bytes per row (target <= 1024): $verdict"
fi
if timed rename; then
  echo "swap per row / rename per row:  $(printf '%s\n' "${swap_ratios[@]}" | spread %.2f) (target <= 1.5)"
  echo "peak run / peak listing:        $(printf '%s\n' "${peak_ratios[@]}" | spread %.2f) (target <= 1.5)"
fi
g=$(printf '%s\n' "${gaps[@]}" | awk '{ v = $1 / 1e6; if (v > m) m = v } END { printf "%.0f", m }')
verdict=met; meets "$g" "<=" 100 || verdict=MISSED
echo "longest freeze (registration job, rename, swap, copy, move and delete runs): $g ms (target <= 100): $verdict"

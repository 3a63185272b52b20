#!/usr/bin/env bash
# Registration of a dropped folder and rename runs on the main window over a
# tree of 100,000 files, each timed beside its floor (bench/regrun_floor.c:
# the same system calls in a plain C loop) in the same round. Prints the
# ratios as min / median / max over the rounds, with their targets (a ratio
# is judged on its median, as in the other benchmarks; a freeze on the longest):
#   registration / floor           <= 2.0, memory per row beyond its cells <= 1 KiB
#   rename run ("x_" put before, and taken off again) / floor   <= 1.5
#   swapping the halves of every folder, per row / plain rename per row <= 1.5
#   peak memory of the run / peak after listing                 <= 1.5
#   longest wait of the event loop for the worker (registration, rename,
#   copy, move and delete runs)                                  <= 100 ms
# Caches are warm: the tree is walked once before the timed rounds.
#   VT_REGRUN_FILES   number of files (default 100000)
#   VT_REGRUN_ROUNDS  rounds (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VT_BENCH_BUILD:-build-bench}
files=${VT_REGRUN_FILES:-100000}
rounds=${VT_REGRUN_ROUNDS:-3}

ours="$build/bench/regrun_bench"
[ -x "$ours" ] || { echo "regrun: $ours not built (run scripts/bench.sh)"; exit 1; }
floor="$build/bench/regrun_floor"
cc -O2 -Wall -Wextra bench/regrun_floor.c -o "$floor"
maker="$build/bench/walk_floor"
cc -O2 -Wall -Wextra bench/walk_floor.c -o "$maker"

tree=$(mktemp -d "${TMPDIR:-/tmp}/vt-regrun-XXXXXX")
trap 'rm -rf "$tree"' EXIT
"$maker" make "$tree" "$files"
"$floor" register "$tree" >/dev/null

# min / median / max of the numbers on stdin
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.0f ms", ns / 1e6 }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "MISSED") }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }

reg_ratios=() run_ratios=() swap_ratios=() peak_ratios=() gaps=()
for ((r = 0; r < rounds; ++r)); do
  read -r f _ < <("$floor" register "$tree")
  out=$("$ours" register "$tree" 1)
  o=$(echo "$out" | field round)
  [ "$r" -gt 0 ] || overhead=$(echo "$out" | field row_overhead) rowbytes=$(echo "$out" | field row_bytes)
  echo "registration: floor $(ms "$f"), ours $(ms "$o")"
  reg_ratios+=("$(awk -v o="$o" -v f="$f" 'BEGIN { print o / f }')")

  for mode in prefix unprefix; do
    read -r f _ < <("$floor" rename "$tree" "$mode")
    "$floor" rename "$tree" "$([ "$mode" = prefix ] && echo unprefix || echo prefix)" >/dev/null
    out=$("$ours" rename "$tree" "$mode")
    o=$(echo "$out" | field run)
    echo "rename $mode: floor $(ms "$f"), ours $(ms "$o"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
    run_ratios+=("$(awk -v o="$o" -v f="$f" 'BEGIN { print o / f }')")
    peak_ratios+=("$(echo "$out" | awk '{ print $10 / $8 }')")
    gaps+=("$(echo "$out" | field maxgap)")
    plain=$o
  done

  # Twice, so the tree ends as it began.
  for pass in 1 2; do
    out=$("$ours" rename "$tree" swap)
    o=$(echo "$out" | field run)
    gaps+=("$(echo "$out" | field maxgap)")
    [ "$pass" = 1 ] || { echo "swap halves: ours $(ms "$o") (plain rename $(ms "$plain")), longest freeze $(ms "$(echo "$out" | field maxgap)")"; swap_ratios+=("$(awk -v o="$o" -v p="$plain" 'BEGIN { print o / p }')"); }
  done
done
out=$("$ours" freeze-register "$tree")
gaps+=("$(echo "$out" | field maxgap)")
echo "drop job (walk, filter, action list): $(ms "$(echo "$out" | field job)"), longest freeze $(ms "$(echo "$out" | field maxgap)")"

# Copy, move and delete runs over one folder of all the files (unique names):
# copied into a second folder, moved from there into a third, deleted there.
flat=$(mktemp -d "${TMPDIR:-/tmp}/vt-regrun-files-XXXXXX")
trap 'rm -rf "$tree" "$flat"' EXIT
mkdir "$flat/src"
"$maker" make "$flat/src" "$files" "$files"
mkdir "$flat/copied" "$flat/moved"
for step in "copy $flat/src $flat/copied" "move $flat/copied $flat/moved" "delete $flat/moved $flat/moved"; do
  set -- $step
  out=$("$ours" files "$2" "$3" "$1")
  gaps+=("$(echo "$out" | field maxgap)")
  echo "$1 run: $(echo "$out" | field rows) files in $(ms "$(echo "$out" | field files)"), longest freeze $(ms "$(echo "$out" | field maxgap)")"
done

ratio() { local s; s=$(printf '%s\n' "${@:3}" | stats); printf '%-34s %s (target <= %s): %s\n' "$1" "$s" "$2" "$(verdict "$(echo "$s" | awk '{ print $3 }')" "$2")"; }
echo "rows: $files files; cells of a row (both lists): $rowbytes bytes; memory beyond them: $overhead bytes per row (target <= 1024): $(verdict "$overhead" 1024)"
ratio "registration / floor:" 2.0 "${reg_ratios[@]}"
ratio "rename run / floor:" 1.5 "${run_ratios[@]}"
ratio "swap per row / rename per row:" 1.5 "${swap_ratios[@]}"
ratio "peak run / peak listing:" 1.5 "${peak_ratios[@]}"
g=$(printf '%s\n' "${gaps[@]}" | awk '{ v = $1 / 1e6; if (v > m) m = v } END { printf "%.0f", m }')
echo "longest freeze (registration job, rename, copy, move and delete runs): $g ms (target <= 100): $(verdict "$g" 100)"

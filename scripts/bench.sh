#!/usr/bin/env bash
# Sets up, builds the benchmarks in Release mode and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON -DVT_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
filter=${1:-}
for b in build-bench/bench/*_bench; do
  [ -x "$b" ] || continue
  case "$(basename "$b")" in *"$filter"*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b"
done
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  case "$(basename "$s")" in *"$filter"*) ;; *) continue ;; esac
  echo "== $(basename "$s")"
  VT_BENCH_BUILD=build-bench bash "$s"
done

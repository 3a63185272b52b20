#!/usr/bin/env bash
# MD5 of a 1 GiB file: our digest (md5_bench --hash-file, 1 MiB reads) beside
# md5sum on the same file in the same round, several rounds. Each throughput
# and the ratio of each round (ours / md5sum) are shown as
# min / median / max over the rounds. Target, on the median: at least
# md5sum's throughput (ratio >= 1.0). The file lives in a temporary folder and
# is removed afterwards.
#   VT_MD5_RUNS  timed rounds (default 3)
# Run: scripts/bench.sh md5
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/stats.sh
prog="${VT_BENCH_BUILD:-build-bench}/bench/md5_bench"
if [ ! -x "$prog" ]; then
  echo "md5.sh: $prog is not built; run scripts/bench.sh" >&2
  exit 1
fi
size=$((1024 * 1024 * 1024))
rounds=${VT_MD5_RUNS:-3}
target=1.0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/data.bin"
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null   # both tools then read from the page cache

# timed CMD...: runs CMD on the file; prints its wall time in ns and the digest.
timed() {
  local start end out
  start=$(date +%s%N)
  out=$("$@" "$file")
  end=$(date +%s%N)
  echo "$((end - start)) ${out%% *}"
}

ours_ns=() ref_ns=() ratios=()
for ((r = 0; r < rounds; ++r)); do
  read -r o ours_sum < <(timed "$prog" --hash-file)
  read -r m ref_sum < <(timed md5sum)
  if [ "$ours_sum" != "$ref_sum" ]; then
    echo "MD5 MISMATCH: ours $ours_sum, md5sum $ref_sum" >&2
    exit 1
  fi
  ours_ns+=("$o") ref_ns+=("$m") ratios+=("$(quotient "$m" "$o")")   # speed ratio: md5sum's time / ours
done

speeds() { printf '%s\n' "$@" | awk -v s="$size" '{ print s / ($1 / 1e9) / 1048576 }' | spread %.0f; }
m=$(printf '%s\n' "${ratios[@]}" | median)
verdict="BELOW TARGET"; meets "$m" ">=" "$target" && verdict=OK
echo "MD5 of 1 GiB over $rounds rounds (min / median / max):"
echo "  ours    $(speeds "${ours_ns[@]}") MiB/s"
echo "  md5sum  $(speeds "${ref_ns[@]}") MiB/s"
echo "  ratio   $(printf '%s\n' "${ratios[@]}" | spread) (target >= 1.00 on the median) $verdict"

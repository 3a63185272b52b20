#!/usr/bin/env bash
# MD5 of a 1 GiB file: our digest (md5_bench --hash-file, 1 MiB reads) against
# md5sum on the same file in the same run. Target: at least md5sum's
# throughput (ratio >= 1.0). The file lives in a temporary folder and is
# removed afterwards.
# Run: scripts/bench.sh md5
set -euo pipefail
cd "$(dirname "$0")/.."
prog="${VT_BENCH_BUILD:-build-bench}/bench/md5_bench"
if [ ! -x "$prog" ]; then
  echo "md5.sh: $prog is not built; run scripts/bench.sh" >&2
  exit 1
fi
size=$((1024 * 1024 * 1024))
runs=${VT_MD5_RUNS:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/data.bin"
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null   # both tools then read from the page cache

# Best of $runs wall-clock times in nanoseconds; prints the digest it saw.
best_ns() {
  local best=0 start end out
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    out=$("$@" "$file")
    end=$(date +%s%N)
    if [ "$best" -eq 0 ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  echo "$best ${out%% *}"
}

read -r ours_ns ours_sum < <(best_ns "$prog" --hash-file)
read -r ref_ns ref_sum < <(best_ns md5sum)
if [ "$ours_sum" != "$ref_sum" ]; then
  echo "MD5 MISMATCH: ours $ours_sum, md5sum $ref_sum" >&2
  exit 1
fi
awk -v s="$size" -v o="$ours_ns" -v r="$ref_ns" 'BEGIN {
  ours = s / (o / 1e9) / 1048576; ref = s / (r / 1e9) / 1048576; ratio = ours / ref
  printf "MD5 of 1 GiB: ours %.0f MiB/s, md5sum %.0f MiB/s, ratio %.2f (target >= 1.00) %s\n",
         ours, ref, ratio, (ratio >= 1.0 ? "OK" : "BELOW TARGET")
}'

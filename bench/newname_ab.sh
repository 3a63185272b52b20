#!/usr/bin/env bash
# A/B of newname_bench between two builds, alternating: each round runs one
# round of build A, then one of build B, on freshly mounted disks, so that
# both share the machine's load. Prints each round's lines.
#
#   bash bench/newname_ab.sh A/newname_bench B/newname_bench [DISKS] [FILES] [ROUNDS]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "newname_ab.sh: an A/B of two builds; give both benchmarks (see its header). Skipped."
  exit 0
fi
a=$1 b=$2 disks=${3:-local,ntfs,sshfs,rclone,rclone-full} files=${4:-5000} rounds=${5:-3}
for ((i = 1; i <= rounds; ++i)); do
  for side in A B; do
    bin=$a; [ "$side" = B ] && bin=$b
    "$bin" "$disks" "$files" 1 | sed "s/^/round $i $side: /"
  done
done

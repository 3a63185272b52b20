#!/usr/bin/env bash
# The house checks of the sources, run by the test command before it builds:
#   1. every C++ source in the house style of .clang-format;
#   2. no include reaching into another folder by a relative path (a folder's
#      headers are named from the top, "platform/text.h", so the include
#      roots decide what a library may see).
# Warnings as errors are the build's part: scripts/test.sh configures with
# -DVT_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null ||
  find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print)

status=0
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/vt-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/vt-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  not in the house style: /'
  echo "checks: format with clang-format -i (or git clang-format) and commit"
  status=1
fi
rm -f /tmp/vt-format.$$

if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\.?/' "${sources[@]}"; then
  echo "checks: the includes above name a file by a relative path; name it from the top (\"folder/file.h\")"
  status=1
fi

[ "$status" = 0 ] && echo "checks: format and includes as the house keeps them"
exit "$status"

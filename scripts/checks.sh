#!/usr/bin/env bash
# The house checks of the sources, run by the test command before it builds:
#   1. every C++ source in the house style of .clang-format;
#   2. no include reaching into another folder by a relative path (a folder's
#      headers are named from the top, "platform/text.h", so the include
#      roots decide what a library may see);
#   3. every quoted include found from an include root: a folder's own
#      ("platform/text.h"), and for tests and benchmarks their folder's
#      ("support/waitfor.h", "window_fixture.h"). A bare name found only
#      beside the including file ("text.h" in platform/) builds through the
#      compiler's same-folder lookup while the roots would not show it.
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

# Whether the quoted include "$2" of the file $1 is found from an include
# root (a file of the moc is the build's own; a relative path is told above).
found_from_a_root() {
  local file=$1 name=$2 top=${2%%/*}
  [[ $name == *.moc || $name == ./* || $name == ../* ]] && return 0 # the build's, or told above
  if [[ $name == */* && $top != tests && $top != bench && -d $top && -f $name ]]; then return 0; fi
  case $file in
  tests/*) [ -f "tests/$name" ] && return 0 ;;
  bench/*) [ -f "bench/$name" ] && return 0
    # A benchmark that mounts disks as the tests do names their helpers.
    [[ $name == support/* && -f "tests/$name" ]] && return 0 ;;
  esac
  return 1
}
bare=0
while IFS= read -r hit; do
  file=${hit%%:*}
  [[ $hit =~ include[[:space:]]*\"([^\"]*)\" ]] || continue
  if ! found_from_a_root "$file" "${BASH_REMATCH[1]}"; then
    echo "$hit"
    bare=1
  fi
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${sources[@]}" || true)
if [ "$bare" = 1 ]; then
  echo "checks: the includes above are found from no include root (a bare name works only beside its file); name it from its folder (\"folder/file.h\")"
  status=1
fi

[ "$status" = 0 ] && echo "checks: format and includes as the house keeps them"
exit "$status"

#!/usr/bin/env bash
# Sets up, builds the program (scripts/test.sh builds the tests) and starts
# Vandry Tools. Extra arguments are files and folders to list; a relative one
# names the same item as in the folder the command was given in.
set -euo pipefail
paths=()
for arg in "$@"; do
  case $arg in
    '' | /*) paths+=("$arg") ;;
    *) paths+=("$PWD/$arg") ;; # also keeps a leading dash from reading as an option
  esac
done
cd -- "$(dirname -- "$0")/.."
VT_TARGETS=vandry-tools bash scripts/configure.sh
exec "${VT_BUILD_DIR:-build}/vandry-tools" "${paths[@]}"

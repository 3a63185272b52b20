#!/usr/bin/env bash
# Sets up, builds and writes PNG screenshots of the main window (every page of
# both page panels, and the locked state) and of the About window into
# screenshots/ (or the folder given, relative to the folder the command was
# given in). Uses a virtual X server when there is one.
set -euo pipefail
out=${1:-}
case $out in '' | /*) ;; *) out=$PWD/$out ;; esac
cd -- "$(dirname -- "$0")/.."
out=${out:-screenshots}
VT_TARGETS=vandry-screenshots bash scripts/configure.sh
program=${VT_BUILD_DIR:-build}/vandry-screenshots
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x900x24" "$program" "$out"
else
  QT_QPA_PLATFORM=offscreen "$program" "$out"
fi

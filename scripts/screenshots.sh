#!/usr/bin/env bash
# Sets up, builds and writes PNG screenshots of the main window (every page of
# both page panels, and the locked state) and of the About window into
# screenshots/ (or the folder given). Uses a virtual X server when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/configure.sh
out=${1:-screenshots}
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1280x900x24" ./build/vandry-screenshots "$out"
else
  QT_QPA_PLATFORM=offscreen ./build/vandry-screenshots "$out"
fi

#!/usr/bin/env bash
# Sets up, builds and starts Vandry Tools. Extra arguments are paths to list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/configure.sh
exec ./build/vandry-tools "$@"

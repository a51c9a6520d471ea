#!/usr/bin/env bash
# The embedded front-end: sizes per file and in total and the cost of get() (bench_assets), then
# TarvoLauncher's start to the first paint of its main page under a virtual X server.
# Usage: bench/assets/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../../build}" && pwd)"
"$TARVO_BUILD_DIR/bench/assets/bench_assets"
exec xvfb-run -a -s "-screen 0 1600x900x24" node "$here/first-paint.mjs"

#!/usr/bin/env bash
# Processor time of TarvoLauncher while the player only looks at it: the idle home page, the
# same with the pet shown, minimised and hidden in the tray, on a game that is installed and
# ready. Prints figures; asserts nothing.
# Usage: bench/idle/run.sh [BUILD_DIR]   (IDLE_BENCH_MS: the length of each sample, default 20000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../../build}" && pwd)"
exec xvfb-run -a -s "-screen 0 1600x900x24" node "$here/measure.mjs"

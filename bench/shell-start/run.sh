#!/usr/bin/env bash
# Start-to-first-paint and memory of TarvoLauncher under a virtual X server.
# Usage: bench/shell-start/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../../build}" && pwd)"
exec xvfb-run -a -s "-screen 0 1600x900x24" node "$here/measure.mjs"

#!/usr/bin/env bash
# Processor time of the pet thread under a virtual X server, cursor still and moving.
# Usage: bench/pet-thread/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../../build}" && pwd)"
exec xvfb-run -a -s "-screen 0 1600x900x24" node "$here/measure.mjs"

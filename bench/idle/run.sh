#!/usr/bin/env bash
# Processor time of TarvoLauncher on a game that is installed and ready: the home page while the
# player uses the window and when it is left alone (a minute without input), the same with the
# pet shown (awake and asleep), minimised, restored by a second start (minimised with the pet
# awake, and asleep), the pet running hop after hop, and hidden in the tray. About ten minutes.
# Prints figures; asserts nothing.
# Usage: bench/idle/run.sh [BUILD_DIR]   (IDLE_BENCH_MS: the length of each sample, default 20000)
# With IDLE_OFFLINE_SPELL=1 it measures instead the window left alone before and after an offline
# spell (offline-spell.mjs), about three minutes; with IDLE_PET_AT_REST=1 the window and the pet
# left alone (pet-at-rest.mjs), about three and a half minutes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../../build}" && pwd)"
script="$here/measure.mjs"
if [ "${IDLE_OFFLINE_SPELL:-0}" = 1 ]; then script="$here/offline-spell.mjs"; fi
if [ "${IDLE_PET_AT_REST:-0}" = 1 ]; then script="$here/pet-at-rest.mjs"; fi
exec xvfb-run -a -s "-screen 0 1600x900x24" node "$script"

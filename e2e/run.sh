#!/usr/bin/env bash
# Runs each end-to-end test file under a fresh virtual X server (1600x900, no window manager).
# Usage: e2e/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TARVO_BUILD_DIR="$(cd "${1:-$here/../build}" && pwd)"
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "e2e: node_modules is missing; run scripts/install-deps.sh" >&2
  exit 1
fi
if [ ! -x "$TARVO_BUILD_DIR/bin/TarvoLauncher" ]; then
  echo "e2e: $TARVO_BUILD_DIR/bin/TarvoLauncher is missing; build first" >&2
  exit 1
fi
status=0
# -noreset: the server would otherwise reset whenever its last client leaves (a test's launcher
# ended, the tray host stopped), refusing the next test's launcher while it does.
for file in "$here"/tests/*.test.mjs; do
  xvfb-run -a -s "-screen 0 1600x900x24 -noreset" node --test "$file" || status=1
done
exit "$status"

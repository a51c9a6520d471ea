#!/usr/bin/env bash
# Runs each end-to-end test file under a fresh virtual X server (1600x900, no window manager),
# E2E_JOBS files at a time (default 2). Each file's sessions share nothing with another's (their
# own HOME, runtime and data folders, loopback ports), and the files spend much of their time
# waiting on the launcher, so two at once finish sooner on a two-core machine too. Each file's
# output is printed whole once it ends, so two files' lines never mix.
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
jobs_max="${E2E_JOBS:-2}"
logs="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-e2e-logs-XXXXXX")"
trap 'rm -rf "$logs"' EXIT
status=0
running=0
declare -A log_of
# Waits for the file that ends first, prints its output and counts its status.
finish_one() {
  local ended=0 done_pid=""
  wait -n -p done_pid || ended=$?
  cat "${log_of[$done_pid]}"
  if [ "$ended" -ne 0 ]; then status=1; fi
  running=$((running - 1))
}
index=0
for file in "$here"/tests/*.test.mjs; do
  if [ "$running" -ge "$jobs_max" ]; then finish_one; fi
  # -noreset: the server would otherwise reset whenever its last client leaves (a test's launcher
  # ended, the tray host stopped), refusing the next test's launcher while it does. Each file
  # looks for a free server number from a start of its own, so two starting at once never pick
  # the same one.
  xvfb-run -a -n $((99 + 10 * (index % 16))) -s "-screen 0 1600x900x24 -noreset" node --test "$file" \
    > "$logs/$index.log" 2>&1 &
  log_of[$!]="$logs/$index.log"
  running=$((running + 1))
  index=$((index + 1))
done
while [ "$running" -gt 0 ]; do finish_one; done
exit "$status"

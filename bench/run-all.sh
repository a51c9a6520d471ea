#!/usr/bin/env bash
# Runs every benchmark that needs no prepared data and prints its figures.
set -euo pipefail
build_dir="${1:-build}"
for b in "$build_dir"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
if [ -x "$build_dir/bin/TarvoLauncher" ] && command -v xvfb-run >/dev/null && [ -d e2e/node_modules ]; then
  echo "== shell-start"
  ./bench/shell-start/run.sh "$build_dir"
  echo "== pet-thread"
  ./bench/pet-thread/run.sh "$build_dir"
  echo "== assets: start to first paint"
  TARVO_BUILD_DIR="$(cd "$build_dir" && pwd)" xvfb-run -a -s "-screen 0 1600x900x24" node bench/assets/first-paint.mjs
fi

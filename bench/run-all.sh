#!/usr/bin/env bash
# `make bench`: every benchmark, each printing its figures; nothing is asserted. In order:
#   1. every program CMake builds as bench/*/bench_* (bench/hashing, bench/remote,
#      bench/publish, bench/watch...), without arguments;
#   2. on one generated game (BENCH_SIZE, default 2GiB, made once in a scratch folder and
#      removed at the end): bench/update/run.sh (install, update, repair against casync, rsync
#      and b3sum), bench/run-hashing.sh (hashing and planning against b3sum) and
#      bench/launcher-job/run.sh (the engine's install against the launcher's job); then
#      bench/play-memory/run.sh (what one launcher keeps per Play, over 1,000 Plays) and
#      bench/descriptors/run.sh (the launcher's peak of open descriptors while it installs
#      100,000 small files from a local folder and over HTTP, under a limit of 1,024);
#   3. TarvoLauncher under a virtual X server: bench/shell-start, bench/pet-thread, the first
#      paint of bench/assets and bench/idle (processor time in use and left alone); then the
#      pages' frame figures of frontend/bench (npm run bench).
# `make bench` installs and checks their programs first. Run alone, a missing program stops the
# run with its name, except in part 3, which passes over (and says so) what lacks its pieces.
#
#   bench/run-all.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"
size="${BENCH_SIZE:-2GiB}"

for b in "$build_dir"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

data="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-data-XXXXXX")"
trap 'rm -rf "$data"' EXIT
# The three make the same first build from the same seed; the first run generates it (and the
# update's second build), the others reuse it.
echo "== update ($size)"
"$here/update/run.sh" "$build_dir" --size "$size" --data "$data"
echo "== hashing ($size)"
"$here/run-hashing.sh" "$build_dir" "$data" --size "$size"
echo "== launcher-job ($size)"
"$here/launcher-job/run.sh" "$build_dir" --size "$size" --data "$data"
rm -rf "$data"
echo "== play-memory"
"$here/play-memory/run.sh" "$build_dir"
echo "== descriptors"
"$here/descriptors/run.sh" "$build_dir"

if [ -x "$build_dir/bin/TarvoLauncher" ] && command -v xvfb-run >/dev/null && [ -d "$repo/e2e/node_modules" ]; then
  echo "== shell-start"
  "$here/shell-start/run.sh" "$build_dir"
  echo "== pet-thread"
  "$here/pet-thread/run.sh" "$build_dir"
  echo "== assets: start to first paint"
  TARVO_BUILD_DIR="$build_dir" xvfb-run -a -s "-screen 0 1600x900x24" node "$here/assets/first-paint.mjs"
  echo "== idle: processor time of the launcher's processes while nothing happens"
  "$here/idle/run.sh" "$build_dir"
else
  echo "== shell-start, pet-thread, assets first paint, idle: passed over (needs $build_dir/bin/TarvoLauncher, xvfb-run and e2e/node_modules)"
fi

if [ -d "$repo/frontend/node_modules" ]; then
  echo "== frontend/bench"
  (cd "$repo/frontend" && TARVO_BUILD_DIR="$build_dir" npm run bench --silent)
else
  echo "== frontend/bench: passed over (needs frontend/node_modules: scripts/install-deps.sh)"
fi

#!/usr/bin/env bash
# Figures of hashing and planning on generated game data, with b3sum over the same files as
# the anchor (warm page cache for both).
#
#   bench/run-hashing.sh [BUILD_DIR] [DATA_DIR] [--size SIZE] [--threads N]
#
# BUILD_DIR defaults to "build". Without DATA_DIR the data goes to a temporary folder that is
# removed at the end; a given DATA_DIR keeps its data, and an existing DATA_DIR/v1 is reused.
# SIZE defaults to 2GiB (bench/gen-dataset.py); N, the hashing threads, to 4.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="build"
data=""
size="2GiB"
threads=4
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 1 ] && build="${positional[0]}"
[ ${#positional[@]} -ge 2 ] && data="${positional[1]}"

bench="$build/bench/hashing/bench_hashing"
[ -x "$bench" ] || { echo "run-hashing: $bench not built" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
if [ -z "$data" ]; then data="$scratch/data"; fi
mkdir -p "$data"

if [ ! -d "$data/v1" ]; then
  echo "== generating $size of game data in $data/v1"
  python3 "$here/gen-dataset.py" --size "$size" --seed 1 "$data/v1" > "$data/summary.json"
fi

echo "== warming the page cache"
find "$data/v1" -type f -print0 | xargs -0 cat > /dev/null

echo "== b3sum, run once over the same files"
if command -v b3sum > /dev/null; then
  (cd "$data/v1" && find . -type f -print0 | sort -z > "$scratch/files")
  bytes=$(cd "$data/v1" && xargs -0 -a "$scratch/files" stat -c %s | awk '{s += $1} END {print s}')
  start=$(date +%s.%N)
  (cd "$data/v1" && xargs -0 -a "$scratch/files" b3sum > /dev/null)
  end=$(date +%s.%N)
  awk -v b="$bytes" -v s="$start" -v e="$end" \
    'BEGIN {t = e - s; printf "  b3sum: %.2f s  %.2f GiB/s (%.2f GiB)\n", t, b / t / 1073741824, b / 1073741824}'
else
  echo "  b3sum is not installed (scripts/install-deps.sh bench)"
fi

echo "== Verify and Scan"
"$bench" pass "$data/v1" "$threads"

echo "== planning an unchanged install"
"$bench" plan-setup "$scratch/plan" 100000
"$bench" plan "$scratch/plan"
if command -v strace > /dev/null; then
  strace -f -c -o "$scratch/strace" -e trace=stat,lstat,newfstatat,statx,openat "$bench" plan "$scratch/plan" > /dev/null
  echo "  system calls while loading the build and planning (strace -c):"
  awk '$NF ~ /^(stat|lstat|newfstatat|statx|openat)$/ {printf "    %-10s %s\n", $NF, $4}' "$scratch/strace"
fi

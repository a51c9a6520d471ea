#!/usr/bin/env bash
# `make fuzz`: builds the fuzz targets with clang and libc++ (build-fuzz/) and runs each for
# SECONDS (default 60), all at once, one process each. New inputs that reach new code are kept in
# a corpus outside the tree (TARVO_FUZZ_CORPUS, default ~/.cache/tarvo-fuzz/<target>), seeded
# from fuzz/corpus and fuzz/regressions; a crash lands in <corpus>/crashes/. Prints per target:
# runs, coverage, new inputs, how many inputs that reached new code came in the last tenth of
# the runs and how far into the run the last one came (a target still finding new inputs at the
# end has more to give: run it longer), and crashes.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$repo/build-fuzz"
work="${TARVO_FUZZ_CORPUS:-$HOME/.cache/tarvo-fuzz}"

for program in clang-16 clang++-16; do
  command -v "$program" >/dev/null || { echo "fuzz: $program is missing: run scripts/install-deps.sh fuzz" >&2; exit 1; }
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_CXX_FLAGS="-stdlib=libc++" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")

dictionary() {
  case "$1" in
    texts|chunk|manifest|scrubber|report_texts|system_files|start_input) echo "" ;;
    *) echo "-dict=$here/dict/json.dict" ;;
  esac
}

run_one() {
  local t="$1" corpus="$work/$1"
  mkdir -p "$corpus/inputs" "$corpus/crashes"
  local before
  before=$(find "$corpus/inputs" -type f | wc -l)
  # The first run reads the checked-in seeds and regressions too; what it finds goes to inputs/.
  "$build/fuzz/fuzz_$t" "$corpus/inputs" "$here/corpus/$t" "$here/regressions/$t" \
    -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 \
    -timeout=10 -artifact_prefix="$corpus/crashes/" $(dictionary "$t") >"$corpus/last.log" 2>&1 || true
  local runs cov after crashes
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$corpus/last.log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$corpus/last.log" | tail -n 1)
  after=$(find "$corpus/inputs" -type f | wc -l)
  crashes=$(find "$corpus/crashes" -type f | wc -l)
  # "#N<TAB>NEW ..." lines: N is the run at which an input reached new code.
  local late last
  read -r late last < <(awk -v total="${runs:-0}" '
    /^#[0-9]+\t+NEW / { n = substr($1, 2) + 0; if (n > last) last = n; if (total > 0 && n > 0.9 * total) late++ }
    END { printf "%d %s\n", late, (total > 0 && last > 0) ? sprintf("%d%%", 100 * last / total) : "-" }' "$corpus/last.log")
  printf '%-18s runs %-11s %-22s new inputs %-5s last tenth %-5s last new at %-5s crashes %s\n' "$t" "${runs:-?}" \
    "${cov:-cov: ?}" "$((after - before))" "$late" "$last" "$crashes"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each (corpora in $work)"
mkdir -p "$work"
pids=()
for t in "${targets[@]}"; do
  run_one "$t" > "$work.$t.line" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}" || true
status=0
for t in "${targets[@]}"; do
  cat "$work.$t.line"
  rm -f "$work.$t.line"
  if [ -n "$(find "$work/$t/crashes" -type f 2>/dev/null)" ]; then status=1; fi
done
[ "$status" -eq 0 ] || echo "fuzz: crashes found; each is in its target's crashes/ folder (keep a fixed one under fuzz/regressions/<target>/)" >&2
exit "$status"

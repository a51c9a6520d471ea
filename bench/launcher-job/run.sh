#!/usr/bin/env bash
# What the launcher adds to an install: the same generated game installed once by the engine
# alone (tarvo-headless install) and once through the launcher (tarvo-headless launcher:
# choose_install_dir with start, then wait for job-finished), both from a local server folder
# with a warm page cache. Prints both times, their ratio, the peak memory of each run and the
# game-changed and game-progress events the launcher published during its install (count, rate,
# and the phase changes among them). Prints figures; asserts nothing.
#
#   bench/launcher-job/run.sh [BUILD_DIR] [--size SIZE] [--data DIR]
#
# BUILD_DIR defaults to "build"; SIZE to 2GiB (bench/gen-dataset.py). Everything goes to a
# scratch folder that is removed at the end; with --data, the generated tree is kept there (and
# reused when present). Needs /usr/bin/time (scripts/install-deps.sh bench).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="build"
size="2GiB"
data=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
pack="$build/tools/tarvo-pack/tarvo-pack"
headless="$build/tools/tarvo-headless/tarvo-headless"
for tool in "$pack" "$headless"; do
  [ -x "$tool" ] || { echo "bench/launcher-job: $tool is not built" >&2; exit 1; }
done
command -v /usr/bin/time > /dev/null || { echo "bench/launcher-job: /usr/bin/time is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-launcher-job-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
[ -n "$data" ] || data="$scratch/data"
mkdir -p "$data"
server="$scratch/server"
platform="linux-$(uname -m)"

if [ ! -d "$data/v1" ]; then
  echo "== generating $size of game data in $data"
  python3 "$here/gen-dataset.py" --size "$size" --seed 1 --force "$data/v1" > "$data/summary.json"
fi

echo "== packing the build (tarvo-pack)"
"$pack" build --server "$server" --game bench --platform "$platform" --build-id v1 --version v1 "$data/v1" > /dev/null
public=$("$pack" keygen --kid bench --out "$scratch/bench.key" | python3 -c 'import json, sys; print(json.load(sys.stdin)["public"])')
"$pack" channel --server "$server" --game bench --platform "$platform" --channel live --build-id v1 --seq 1 \
  --key "$scratch/bench.key" > /dev/null
python3 - "$scratch/launcher.json" "$server" "$public" <<'PY'
import json, sys
path, server, public = sys.argv[1:]
json.dump({"cdn": [server], "trustedKeys": [{"kid": "bench", "public": public}],
           "games": [{"id": "bench", "name": "Bench", "folderName": "Bench", "defaultChannel": "live"}]},
          open(path, "w"))
PY

warm() { find "$@" -type f -print0 | xargs -0 cat > /dev/null; }
# Runs a command under /usr/bin/time; sets $secs and $peak_kib. Dirty pages of earlier runs are
# written out first, so no run pays for another's writes.
measure() {
  sync
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@"
  read -r secs peak_kib < "$scratch/time"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "== warming the page cache"
warm "$server"

echo "== install through the engine (tarvo-headless install)"
measure "$headless" install --source "$server" --key "bench=$public" --game bench --channel live \
  --platform "$platform" --dir "$scratch/engine-game" > "$scratch/report.json" 2> "$scratch/engine.log"
engine_secs=$secs
engine_peak=$peak_kib
rm -rf "$scratch/engine-game"

echo "== install through the launcher (choose_install_dir with start, wait for job-finished)"
mkdir -p "$scratch/launcher-data"
folder=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$scratch/launcher-game")
printf '["choose_install_dir","bench",%s,true]\n["wait","job-finished",3600]\n' "$folder" > "$scratch/ops"
measure "$headless" launcher --config "$scratch/launcher.json" --data "$scratch/launcher-data" --main hidden \
  < "$scratch/ops" > "$scratch/launcher.out" 2> "$scratch/launcher.log"
launcher_secs=$secs
launcher_peak=$peak_kib
grep -q '{"op":"wait","ok":true}' "$scratch/launcher.out" || { echo "bench/launcher-job: the launcher's install did not finish" >&2; tail -5 "$scratch/launcher.log" >&2; exit 1; }

python3 - "$scratch/launcher.out" "$engine_secs" "$launcher_secs" "$(mib "$engine_peak")" "$(mib "$launcher_peak")" "$size" <<'PY'
import json, sys
out, engine, launcher, engine_mib, launcher_mib, size = sys.argv[1:]
engine, launcher = float(engine), float(launcher)
events, small, phases, last, kind = 0, 0, 0, None, None
for line in open(out):
    if line.startswith('{"emit":"game-changed"'):
        state = json.loads(line)["payload"].get("state", {})
        kind = state.get("kind")
        progress = state.get("progress") or {}
    elif line.startswith('{"emit":"game-progress"'):
        small += 1
        progress = json.loads(line)["payload"].get("progress") or {}
    else:
        continue
    events += 1
    key = (kind, progress.get("phase"))
    if key != last:
        phases += 1
        last = key
print()
print(f"== figures ({size})")
print(f"{'tarvo-headless install':34} {engine:8.2f} s   peak {engine_mib:>6} MiB")
print(f"{'tarvo-headless launcher':34} {launcher:8.2f} s   peak {launcher_mib:>6} MiB   "
      f"launcher/engine {launcher / engine if engine > 0 else 0:.2f}")
rate = events / launcher if launcher > 0 else 0
print(f"game-changed and game-progress events: {events} ({rate:.1f} a second over the launcher's run; "
      f"{small} game-progress), {phases} changes of state or phase among them")
PY

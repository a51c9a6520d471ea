#!/usr/bin/env bash
# Install, update and repair of a generated game with tarvo-headless, each against its anchor
# in the same run, warm page cache, default settings (4 threads, 8 connections), served from a
# local folder:
#   fresh install            vs  casync extract from a store of the same data, no seed
#   update v1 -> v2           vs  rsync -a --delete of v2 onto a copy of v1, then sync
#                             vs  casync extract of v2 with the v1 folder as seed
#   repair of an intact game  vs  b3sum once over the same files
# and a plain copy of the game (cp -a) followed by sync: what writing it durably costs on
# this disk (the engine flushes every staged file before it records it as done; casync does not
# flush at all).
# plus the peak memory of every tarvo-headless run and the bytes the update downloaded
# against the stored size of the chunks v1 lacks. Prints figures; asserts nothing.
#
#   bench/update/run.sh [BUILD_DIR] [--size SIZE] [--data DIR]
#
# BUILD_DIR defaults to "build"; SIZE to 2GiB (bench/gen-dataset.py). Everything goes to a
# scratch folder that is removed at the end; with --data, the generated v1/v2 trees are kept
# there (and reused when present). Needs `scripts/install-deps.sh bench` (b3sum, rsync, casync,
# time) and zstd.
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
  [ -x "$tool" ] || { echo "bench/update: $tool is not built" >&2; exit 1; }
done
for cmd in b3sum rsync casync zstd /usr/bin/time; do
  command -v "$cmd" > /dev/null || { echo "bench/update: $cmd is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-update-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
[ -n "$data" ] || data="$scratch/data"
mkdir -p "$data"
server="$scratch/server"
platform="linux-$(uname -m)"

if [ ! -d "$data/v1" ] || [ ! -d "$data/v2" ]; then
  echo "== generating $size of game data and its second build in $data"
  python3 "$here/gen-dataset.py" --size "$size" --seed 1 --force "$data/v1" "$data/v2" > "$data/summary.json"
fi

echo "== packing both builds (tarvo-pack) and a casync store of the same trees"
for v in v1 v2; do
  "$pack" build --server "$server" --game bench --platform "$platform" --build-id "$v" --version "$v" "$data/$v" > /dev/null
done
public=$("$pack" keygen --kid bench --out "$scratch/bench.key" | python3 -c 'import json, sys; print(json.load(sys.stdin)["public"])')
for v in v1 v2; do
  "$pack" channel --server "$server" --game bench --platform "$platform" --channel "$v" --build-id "$v" --seq 1 \
    --key "$scratch/bench.key" > /dev/null
done
for v in v1 v2; do
  casync make --compression=zstd --store="$scratch/store" "$scratch/$v.caidx" "$data/$v" > /dev/null
done

# The stored size of the chunks v2 has and v1 lacks: what an update may download at most.
new_chunk_bytes=$(python3 - "$server" "$platform" <<'EOF'
import json, subprocess, sys
server, platform = sys.argv[1], sys.argv[2]
def chunks(build):
    path = f"{server}/games/bench/{platform}/builds/{build}/manifest.json.zst"
    return json.loads(subprocess.run(["zstd", "-dc", path], check=True, capture_output=True).stdout)["chunks"]
old = {c["id"] for c in chunks("v1")}
print(sum(c["stored"] for c in chunks("v2") if c["id"] not in old))
EOF
)

warm() { find "$@" -type f -print0 | xargs -0 cat > /dev/null; }
echo "== warming the page cache"
warm "$data" "$server" "$scratch/store"

# Runs a command under /usr/bin/time; sets $secs and $peak_kib. Dirty pages of earlier steps
# are written out first, so no run pays for another's writes.
measure() {
  sync
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$@"
  read -r secs peak_kib < "$scratch/time"
}
tarvo() {
  local job="$1" channel="$2" dir="$3"
  measure "$headless" "$job" --source "$server" --key "bench=$public" --game bench --channel "$channel" \
    --platform "$platform" --dir "$dir" > "$scratch/report.json" 2> "$scratch/progress.log"
}
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$scratch/report.json" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
declare -a rows
row() { rows+=("$(printf '%-34s %8s s   peak %6s MiB   %s' "$1" "$2" "$3" "$4")"); }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "== fresh install"
tarvo install v1 "$scratch/game"
install_secs=$secs
row "tarvo-headless install" "$secs" "$(mib "$peak_kib")" "downloaded $(field downloadedBytes) bytes"
measure casync extract --store="$scratch/store" "$scratch/v1.caidx" "$scratch/casync-fresh" > /dev/null
casync_fresh=$secs
row "casync extract (no seed)" "$secs" "-" "tarvo is $(ratio "$casync_fresh" "$install_secs")x faster (target >= 3)"
rm -rf "$scratch/casync-fresh"
# The floor this disk sets for any install that must survive a power cut: every byte of the
# game written and flushed.
measure sh -c "cp -a '$data/v1' '$scratch/copy' && sync"
row "cp -a of v1, then sync (disk floor)" "$secs" "-" "tarvo/floor $(ratio "$install_secs" "$secs") (target <= 1.3)"
rm -rf "$scratch/copy"

echo "== update v1 -> v2"
cp -a "$data/v1" "$scratch/rsync-copy"
sync
warm "$scratch/game" "$scratch/rsync-copy" "$data/v1"
tarvo update v2 "$scratch/game"
update_secs=$secs
downloaded=$(field downloadedBytes)
row "tarvo-headless update" "$secs" "$(mib "$peak_kib")" \
  "downloaded $downloaded bytes; new chunks stored $new_chunk_bytes ($([ "$downloaded" = "$new_chunk_bytes" ] && echo equal || echo DIFFERENT))"
measure sh -c "rsync -a --delete '$data/v2/' '$scratch/rsync-copy/' && sync"
row "rsync -a of v2 onto v1, then sync" "$secs" "-" "tarvo/rsync $(ratio "$update_secs" "$secs") (target <= 1)"
measure casync extract --store="$scratch/store" --seed="$data/v1" "$scratch/v2.caidx" "$scratch/casync-update" > /dev/null
row "casync extract --seed (v1)" "$secs" "-" "tarvo/casync $(ratio "$update_secs" "$secs") (target < 0.2)"
rm -rf "$scratch/rsync-copy" "$scratch/casync-update"
diff -r "$data/v2" "$scratch/game" --exclude=.tarvo > /dev/null && echo "  the updated game equals v2" || echo "  the updated game DIFFERS from v2"

echo "== repair of an intact install"
warm "$scratch/game"
tarvo repair v2 "$scratch/game"
repair_secs=$secs
row "tarvo-headless repair" "$secs" "$(mib "$peak_kib")" "rebuilt $(field filesRebuilt) files"
(cd "$scratch/game" && find . -path ./.tarvo -prune -o -type f -print0 | sort -z > "$scratch/files")
measure sh -c "cd '$scratch/game' && xargs -0 -a '$scratch/files' b3sum > /dev/null"
row "b3sum over the same files" "$secs" "-" "tarvo/b3sum $(ratio "$repair_secs" "$secs") (target <= 1.25)"

echo
echo "== figures ($(python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(s["v1"]["files"], "files in v1,", s["v2"]["files"], "in v2")' "$data/summary.json" 2>/dev/null || echo "?"), $size)"
printf '%s\n' "${rows[@]}"
echo "peak memory target: under 256 MiB for every tarvo-headless run"

#!/usr/bin/env bash
# What one launcher keeps per Play: tarvo-headless launcher installs a game (tarvo-fakegame as
# bin/game, ending at once) and plays it PLAYS times, each time waiting for its game-exited.
# Prints the launcher process's resident memory and open descriptors every 100 Plays, and the
# growth per Play from the first to the last. Aim: no growth beyond the allocator's noise
# (well under 1 KB a Play). Prints figures; asserts nothing.
#
#   bench/play-memory/run.sh [BUILD_DIR] [--plays PLAYS]
#
# BUILD_DIR defaults to "build"; PLAYS to 1000. Everything goes to a scratch folder that is
# removed at the end.
set -euo pipefail

build="build"
plays=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --plays) plays="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
pack="$build/tools/tarvo-pack/tarvo-pack"
headless="$build/tools/tarvo-headless/tarvo-headless"
fakegame="$build/tools/tarvo-fakegame/tarvo-fakegame"
for tool in "$pack" "$headless" "$fakegame"; do
  [ -x "$tool" ] || { echo "bench/play-memory: $tool is not built" >&2; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-play-memory-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
server="$scratch/server"
platform="linux-$(uname -m)"

mkdir -p "$scratch/v1/bin"
cp "$fakegame" "$scratch/v1/bin/game"
"$pack" build --server "$server" --game bench --platform "$platform" --build-id v1 --version v1 --exe bin/game \
  "$scratch/v1" > /dev/null
public=$("$pack" keygen --kid bench --out "$scratch/bench.key" | python3 -c 'import json, sys; print(json.load(sys.stdin)["public"])')
"$pack" channel --server "$server" --game bench --platform "$platform" --channel live --build-id v1 --seq 1 \
  --key "$scratch/bench.key" > /dev/null
echo '{}' > "$scratch/fakegame.json"

python3 - "$headless" "$scratch" "$server" "$public" "$plays" <<'PY'
import json, os, subprocess, sys
headless, scratch, server, public, plays = sys.argv[1:]
plays = int(plays)
config = os.path.join(scratch, "launcher.json")
json.dump({"cdn": [server], "trustedKeys": [{"kid": "bench", "public": public}],
           "games": [{"id": "bench", "name": "Bench", "folderName": "Bench", "defaultChannel": "live"}]},
          open(config, "w"))
env = dict(os.environ, TARVO_FAKEGAME=os.path.join(scratch, "fakegame.json"))
launcher = subprocess.Popen([headless, "launcher", "--config", config, "--data", os.path.join(scratch, "data"),
                             "--main", "hidden"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)

def run(op):
    launcher.stdin.write(json.dumps(op) + "\n")
    launcher.stdin.flush()
    while True:
        line = launcher.stdout.readline()
        if not line:
            sys.exit("bench/play-memory: the launcher ended early")
        if line.startswith('{"op":'):
            return json.loads(line)

def resident_kib():
    for line in open(f"/proc/{launcher.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0

def descriptors():
    return len(os.listdir(f"/proc/{launcher.pid}/fd"))

run(["choose_install_dir", "bench", os.path.join(scratch, "game"), True])
if run(["wait", "job-finished", 600]).get("ok") is not True:
    sys.exit("bench/play-memory: the install did not finish")
first = None
for n in range(1, plays + 1):
    answer = run(["play", "bench"])
    if answer.get("ok") != {"kind": "launched"}:
        sys.exit(f"bench/play-memory: Play {n} answered {answer}")
    if run(["wait", "game-exited", 60]).get("ok") is not True:
        sys.exit(f"bench/play-memory: the game of Play {n} never ended")
    if n == 1 or n % 100 == 0 or n == plays:
        kib = resident_kib()
        if first is None:
            first = kib
        print(f"after {n:6} Plays: resident {kib / 1024:7.2f} MiB, {descriptors()} descriptors", flush=True)
launcher.stdin.close()
launcher.wait()
if plays > 1:
    print(f"growth per Play: {(kib - first) * 1024 / (plays - 1):.0f} bytes")
PY

#!/usr/bin/env bash
# How many descriptors the launcher holds open while it installs a build of many small files:
# the same generated build (FILES files of 200 B to 2 KiB in a nested tree) installed through
# the launcher (tarvo-headless launcher: choose_install_dir with start, then wait for
# job-finished) from a local download folder and over HTTP from a loopback server. The
# launcher runs under a limit of LIMIT open files (soft and hard, so it cannot raise it); its
# /proc/PID/fd is counted every few milliseconds. Prints, per source, whether the install
# finished, its time and the peak of open descriptors. Prints figures; asserts nothing. Each
# install flushes every file before it names it done, so on a disk that takes a few
# milliseconds a flush the default size takes minutes per source.
#
#   bench/descriptors/run.sh [BUILD_DIR] [--files FILES] [--limit LIMIT]
#
# BUILD_DIR defaults to "build", FILES to 100000, LIMIT to 1024 (0: the limit the shell has).
# Everything goes to a scratch folder that is removed at the end. Needs python3 and prlimit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="build"
files=100000
limit=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --limit) limit="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
pack="$build/tools/tarvo-pack/tarvo-pack"
headless="$build/tools/tarvo-headless/tarvo-headless"
for tool in "$pack" "$headless"; do
  [ -x "$tool" ] || { echo "bench/descriptors: $tool is not built" >&2; exit 1; }
done
command -v prlimit > /dev/null || { echo "bench/descriptors: prlimit is missing (util-linux)" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench-descriptors-XXXXXX")"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
server="$scratch/server"
platform="linux-$(uname -m)"

echo "== generating $files small files"
python3 - "$scratch/v1" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
for i in range(count):
    folder = os.path.join(root, f"d{i % 100:02}", f"e{i // 100 % 100:02}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06}.dat"), "wb") as f:
        f.write(rng.randbytes(rng.randint(200, 2048)))
PY

echo "== packing the build (tarvo-pack)"
"$pack" build --server "$server" --game bench --platform "$platform" --build-id v1 --version v1 "$scratch/v1" > /dev/null
rm -rf "$scratch/v1"
public=$("$pack" keygen --kid bench --out "$scratch/bench.key" | python3 -c 'import json, sys; print(json.load(sys.stdin)["public"])')
"$pack" channel --server "$server" --game bench --platform "$platform" --channel live --build-id v1 --seq 1 \
  --key "$scratch/bench.key" > /dev/null

# A loopback server over the same folder, keeping connections open as a mirror does.
python3 - "$server" "$scratch/port" <<'PY' &
import functools, http.server, sys
root, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
with open(port_file + ".tmp", "w") as f:
    f.write(str(httpd.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
httpd.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
[ -s "$scratch/port" ] || { echo "bench/descriptors: the loopback server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$scratch/port")"

# Installs through the launcher from $1 (a folder or a URL); prints one line of figures.
install_from() {
  local name="$1" location="$2" run="$scratch/run"
  mkdir -p "$run/data"
  python3 - "$run/launcher.json" "$location" "$public" <<'PY'
import json, sys
path, location, public = sys.argv[1:]
json.dump({"cdn": [location], "trustedKeys": [{"kid": "bench", "public": public}],
           "games": [{"id": "bench", "name": "Bench", "folderName": "Bench", "defaultChannel": "live"}]},
          open(path, "w"))
PY
  local folder
  folder=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$run/game")
  printf '["choose_install_dir","bench",%s,true]\n["wait","job-finished",7200]\n' "$folder" > "$run/ops"
  sync
  local cap=()
  [ "$limit" = 0 ] || cap=(prlimit "--nofile=$limit:$limit")
  local start end
  start=$(date +%s.%N)
  "${cap[@]}" "$headless" launcher --config "$run/launcher.json" --data "$run/data" --main hidden \
    < "$run/ops" > "$run/out" 2> "$run/log" &
  local pid=$!
  # Counts the launcher's descriptors until it ends; prints the peak. A failed job ends no wait
  # (only a finished one is announced), so the launcher is stopped once its game shows the error.
  local peak
  peak=$(python3 - "$pid" "$run/out" <<'PY'
import os, signal, sys, time
pid, out, peak = int(sys.argv[1]), open(sys.argv[2]), 0
while True:
    try:
        peak = max(peak, len(os.listdir(f"/proc/{pid}/fd")))
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
    except (FileNotFoundError, ProcessLookupError):
        break
    if any(line.startswith('{"emit":"game-changed"') and '"kind":"error"' in line for line in out.readlines()):
        os.kill(pid, signal.SIGTERM)
        break
    time.sleep(0.002)
print(peak)
PY
)
  wait "$pid" || true
  end=$(date +%s.%N)
  # The job's end: its report, or the sentence the player was shown.
  local outcome
  outcome=$(python3 - "$run/out" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    if line.startswith('{"emit":"job-finished"'):
        payload = json.loads(line)["payload"]
        if payload.get("report"):
            print(f"yes {payload['report']['filesRebuilt']} files")
        else:
            print("no", json.dumps(payload.get("error")))
        break
    if line.startswith('{"emit":"game-changed"') and '"kind":"error"' in line:
        print("no:", json.loads(line)["payload"]["state"].get("message"))
        break
else:
    print("no (no job-finished)")
PY
)
  printf '%-22s %8.1f s   peak %6s descriptors   finished: %s\n' "$name" "$(echo "$end - $start" | bc)" "$peak" \
    "$outcome"
  rm -rf "$run"
}

echo
label="a limit of $limit open files"
[ "$limit" != 0 ] || label="the shell's limit of open files"
echo "== figures ($files files, $label)"
install_from "local download folder" "$server"
install_from "HTTP (loopback)" "$url"

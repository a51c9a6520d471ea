#!/usr/bin/env bash
# `make run`: the launcher on a demo made here and now.
#
# Packs two builds of a small demo game into a download folder and signs the channel document
# with a key generated for this run. The game's program is tarvo-fakegame, which does what
# $demo/fakegame.json asks (here: show a window until the player closes it). With a display it
# then serves that folder on 127.0.0.1 at a modest pace (demo-server.py; an install takes some
# seconds, so its progress, Pause and Cancel can be seen), opens TarvoLauncher on it (its data
# in <build dir>/demo/launcher-data) and stops the server when the launcher ends;
# scripts/demo-publish.sh then publishes the second build. Without a display it says so and shows
# the update engine instead: it installs the first build with tarvo-headless, publishes the
# second and updates to it. Everything lives under <build dir>/demo.
#
# A new run rebuilds the server side only: the launcher's data folder (settings, the game's
# install record, runs, logs, problem reports, and the shortcut and start-at-login entry that
# point at it), the demo's signing key and the channel's last sequence number and build outlive
# it, so the kept launcher trusts the new server and is offered the build it last saw. Remove
# <build dir>/demo for a demo from scratch.
#
# A launcher already running on the demo's data folder is never stranded: while its server
# still answers, the demo is reused and the launcher's window brought forward; otherwise the
# launcher is asked to quit (SIGTERM), and nothing is rebuilt until it has ended.
set -euo pipefail

build_dir="${1:-build}"
pack="$build_dir/tools/tarvo-pack/tarvo-pack"
launcher="$build_dir/bin/TarvoLauncher"
headless="$build_dir/tools/tarvo-headless/tarvo-headless"
fakegame="$build_dir/tools/tarvo-fakegame/tarvo-fakegame"
for tool in "$pack" "$headless" "$fakegame"; do
  if [ ! -x "$tool" ]; then
    echo "run-demo: $tool is missing; build first (make build)" >&2
    exit 1
  fi
done

demo="$(cd "$build_dir" && pwd)/demo"
server="$demo/server"
game="$demo/game"
data="$demo/launcher-data"
platform="linux-$(uname -m)"
publish="$(dirname "$0")/demo-publish.sh"
# The launcher's own error stream (the web engine's messages): kept out of the terminal.
stderr_log="$demo/launcher-stderr.log"
# The launcher's log lines of the last window demo (the same lines as its log file, this run only).
output_log="$demo/launcher-output.log"
# The pace of the demo's server, shared by all downloads: the first build takes about ten seconds.
rate_kibps=800

# What the launcher itself said before it ended: its error and warning log lines and its own
# sentences on standard error, without the web engine's lines about the session bus, which a
# demo without desktop services has none of (the last 15).
launcher_said() {
  python3 - "$output_log" "$stderr_log" <<'EOF'
import re, sys
log_path, stderr_path = sys.argv[1:]
noise = re.compile(r"Failed to connect to the bus|dbus|D-Bus|bus\.cc|object_proxy|org\.freedesktop")
said = []
for path, wanted in ((log_path, lambda l: "][ERROR] " in l or "][WARN] " in l), (stderr_path, lambda l: not noise.search(l))):
    try:
        lines = open(path, errors="replace").read().splitlines()
    except OSError:
        continue
    said += [line for line in lines if line.strip() and wanted(line)]
for line in said[-15:] or ["(nothing but the web engine's messages)"]:
    print("   " + line)
EOF
}

have_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

# This user's launchers, one a line: process id; "demo" when its data folder
# (TARVO_LAUNCHER_DATA_DIR, taken relative to its working folder) is the demo's, else "other";
# "session" when it runs in this session (the same XDG_RUNTIME_DIR, where the launcher keeps its
# socket), else "elsewhere"; its configuration; its data folder.
user_launchers() {
  python3 - "$data" <<'EOF'
import os, sys
want = os.path.realpath(sys.argv[1])
runtime = os.environ.get("XDG_RUNTIME_DIR", "")
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        if os.stat(f"/proc/{pid}").st_uid != os.getuid():
            continue
        # A program replaced by a rebuild is "TarvoLauncher (deleted)".
        if not os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("TarvoLauncher"):
            continue
        cwd = os.readlink(f"/proc/{pid}/cwd")
        items = open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
        argv = [os.fsdecode(a) for a in open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[1:]]
    except OSError:
        continue
    environ = {}
    for item in items:
        name, _, value = item.partition(b"=")
        environ[os.fsdecode(name)] = os.fsdecode(value)
    data = environ.get("TARVO_LAUNCHER_DATA_DIR", "")
    ours = "demo" if data and os.path.realpath(os.path.join(cwd, data)) == want else "other"
    session = "session" if environ.get("XDG_RUNTIME_DIR", "") == runtime else "elsewhere"
    config = environ.get("TARVO_LAUNCHER_CONFIG", "")
    for i, arg in enumerate(argv):
        if arg == "--config" and i + 1 < len(argv):
            config = argv[i + 1]
    print(pid, ours, session, config or "the built-in one", data or "the default one", sep="\t")
EOF
}

# Process ids of this user's launchers on the demo's data folder.
demo_launchers() {
  user_launchers | awk -F '\t' '$2 == "demo" { print $1 }'
}

# Whether the demo's server answers with the channel document: then a running launcher still
# has everything it was started on.
demo_server_answers() {
  [ -f "$demo/server.url" ] && [ -f "$demo/launcher.json" ] || return 1
  python3 - "$(cat "$demo/server.url")/games/mirandel/$platform/channels/live.json" <<'EOF' 2>/dev/null
import sys, urllib.request
urllib.request.urlopen(urllib.request.Request(sys.argv[1], method="HEAD"), timeout=3)
EOF
}

# Asks each launcher to quit and waits (at most 15 s) until all have ended.
quit_and_wait() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 75); do
    local left=()
    for pid in "$@"; do [ -d "/proc/$pid" ] && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.2
  done
  return 1
}

# Where the window demo's parts are and how to publish its next build.
show_window_demo() {
  echo "   download server: $(cat "$demo/server.url") (serving $server at $rate_kibps KiB/s)"
  echo "   the game runs until its window is closed."
  echo
  if [ "$(published_build)" = b1.1.0 ]; then
    echo "   Build 1.1.0 is published: the launcher offers it as an update."
    return
  fi
  echo "   To offer the player the next build (1.1.0, already packed), run in another terminal:"
  echo "       $publish $build_dir 1.1.0"
  echo "   then \"Check now\" in the launcher's QA tools (the tab on the right edge), or wait for"
  echo "   its own check."
}

# The build that channel 'live' of the demo offers now.
published_build() {
  python3 - "$server/games/mirandel/$platform/channels/live.json" <<'EOF'
import json, sys
print(json.loads(json.load(open(sys.argv[1]))["payload"])["build"]["buildId"])
EOF
}

# Launchers of this session that run on another data folder than the demo's, one a line:
# process id, configuration, data folder. A launcher started in this session hands over to such
# a one and ends at once, so the demo's launcher could never open.
other_session_launchers() {
  user_launchers | awk -F '\t' -v OFS='\t' '$2 == "other" && $3 == "session" { print $1, $4, $5 }'
}

# Before anything is made: a launcher of this session on another data folder would take the
# demo launcher's start (it hands over and ends), and the demo would never open.
others=$(other_session_launchers)
if [ -n "$others" ]; then
  {
    echo "run-demo: another Tarvo Launcher is open in this session, so the demo's launcher would only bring"
    echo "run-demo: that one forward and end; nothing was made. The open launcher:"
    while IFS=$'\t' read -r pid config folder; do
      echo "run-demo:    process $pid, configuration $config, data folder $folder"
    done <<<"$others"
    echo "run-demo: quit it (Quit in its tray menu or kill $(cut -f1 <<<"$others" | paste -sd ' ' -)), then run make run again."
  } >&2
  exit 1
fi

running=$(demo_launchers | paste -sd ' ' -)
if [ -n "$running" ]; then
  if ! have_display || [ ! -x "$launcher" ]; then
    echo "The demo's launcher (process $running) is running; without a display this demo cannot use it: asking it to quit."
  elif ! demo_server_answers; then
    echo "The demo's launcher (process $running) runs without its download server: asking it to quit."
  else
    echo "The demo's launcher is already running (process $running): reusing its demo."
    echo "   configuration:   $demo/launcher.json"
    echo "   data folder:     $data (log in $data/logs/launcher.log)"
    show_window_demo
    # The running launcher takes the hand-over and brings its window forward; this start ends.
    TARVO_LAUNCHER_DATA_DIR="$data" exec "$launcher" --config "$demo/launcher.json" 2>>"$stderr_log"
  fi
  # shellcheck disable=SC2086
  if ! quit_and_wait $running; then
    echo "run-demo: the demo's launcher (process $running) did not quit within 15 s; nothing was changed." >&2
    echo "run-demo: end it (kill $running) and run make run again." >&2
    exit 1
  fi
fi
# What outlives a rebuilt demo (see the top): the launcher's data, the key, and what was last
# published (demo-publish.sh keeps it in channel.seq and channel.build).
kept=(launcher-data demo.key demo.pub channel.seq channel.build)
if [ -d "$demo" ]; then
  keep_args=()
  for name in "${kept[@]}"; do keep_args+=(! -name "$name"); done
  find "$demo" -mindepth 1 -maxdepth 1 "${keep_args[@]}" -exec rm -rf {} +
fi
mkdir -p "$demo"

# Two builds of a small game: the second patches a large data file in the middle, adds a
# level, drops an old one and changes the read-me. Both run tarvo-fakegame as bin/mirandel.
make_build() {
  local dir="$1" version="$2"
  mkdir -p "$dir/bin" "$dir/data/levels" "$dir/saves"
  cp "$fakegame" "$dir/bin/mirandel"
  chmod 755 "$dir/bin/mirandel"
  printf 'Mirandel, version %s.\n' "$version" >"$dir/README.txt"
  python3 - "$dir" "$version" <<'EOF'
import random, sys
folder, version = sys.argv[1], sys.argv[2]
rng = random.Random(7)
world = bytearray(rng.randbytes(6 * 1024 * 1024))
if version != "1.0.0":
    world[3_000_000:3_000_000] = random.Random(8).randbytes(200_000)  # the patch: new bytes inside
open(f"{folder}/data/world.pak", "wb").write(world)
open(f"{folder}/data/levels/forest.lvl", "wb").write(random.Random(9).randbytes(300_000))
if version == "1.0.0":
    open(f"{folder}/data/levels/tutorial.lvl", "wb").write(random.Random(10).randbytes(100_000))
else:
    open(f"{folder}/data/levels/castle.lvl", "wb").write(random.Random(11).randbytes(400_000))
EOF
}

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s%s%s\n' "$bold" "$*" "$plain"; }
# The report on one JSON line, shown one field a line.
show_report() { python3 -c 'import json, sys; [print(f"   {k:22} {v}") for k, v in json.loads(sys.stdin.read()).items()]'; }

step "1. Packing two builds of the demo game 'mirandel' into $server"
make_build "$demo/source-1.0.0" 1.0.0
make_build "$demo/source-1.1.0" 1.1.0
for version in 1.0.0 1.1.0; do
  "$pack" build --server "$server" --game mirandel --platform "$platform" --build-id "b$version" \
    --version "$version" --exe bin/mirandel "$demo/source-$version" >/dev/null
done
echo "   $(find "$server" -type f -path '*chunks*' | wc -l) chunk objects, $(du -sh "$server" | cut -f1) on disk"

# The window demo offers the build the channel offered when the previous demo ended (1.0.0 for
# a first demo); the demo without a window always starts from 1.0.0.
first_version=1.0.0
if have_display && [ -x "$launcher" ] && [ -f "$demo/channel.build" ]; then first_version="$(cat "$demo/channel.build")"; fi
if [ -f "$demo/demo.key" ] && [ -f "$demo/demo.pub" ]; then
  step "2. Keeping the previous demo's signing key and publishing build $first_version on channel 'live'"
else
  step "2. Making a signing key and publishing build $first_version on channel 'live'"
  rm -f "$demo/demo.key" "$demo/demo.pub"
  "$pack" keygen --kid demo --out "$demo/demo.key" >"$demo/demo.pub"
fi
public=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["public"])' "$demo/demo.pub")
echo "   trusted key: demo=$public"
"$publish" "$build_dir" "$first_version" >/dev/null

# What the demo game does when it starts; the launcher hands its environment on to the game.
export TARVO_FAKEGAME="$(cd "$demo" && pwd)/fakegame.json"

if have_display && [ -x "$launcher" ]; then
  step "3. Serving the download folder and opening Tarvo Launcher on it"
  echo '{"window": {"afterMs": 300, "w": 800, "h": 450}, "x11": true, "untilClosed": true}' >"$TARVO_FAKEGAME"
  python3 "$(dirname "$0")/demo-server.py" "$server" --rate-kibps "$rate_kibps" --while-pid $$ \
    >"$demo/server.url" 2>"$demo/server.log" &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$demo/server.url" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "run-demo: the download server did not start: $(cat "$demo/server.log")" >&2
      exit 1
    fi
    sleep 0.1
  done
  python3 - "$demo/launcher.json" "$(cat "$demo/server.url")" "$public" <<'EOF'
import json, sys
path, server, public = sys.argv[1:]
json.dump({
    "cdn": [server],
    "trustedKeys": [{"kid": "demo", "public": public}],
    "games": [{"id": "mirandel", "name": "Tarvo: Mirandel", "folderName": "Mirandel"}],
}, open(path, "w"), indent=2)
EOF
  echo "   configuration: $demo/launcher.json"
  echo "   data folder:   $data (log in $data/logs/launcher.log)"
  if [ -f "$data/settings.json" ]; then
    echo "   the launcher's data is the previous demo's (settings, installed game, runs, logs, reports);"
    echo "   for a demo from scratch, quit the launcher and remove $demo first."
  fi
  echo "   a desktop shortcut or start-at-login entry made from the launcher starts it on this"
  echo "   configuration and data folder; it finds its download server only while make run runs."
  echo "   closing the window keeps the launcher in the tray; Quit in the tray menu ends it."
  echo "   without a tray on the desktop, closing the window minimises it; Quit in Settings > Close button makes × end it."
  if [ "$(id -u)" = 0 ]; then
    # The web engine's sandbox refuses to start as root (containers, CI machines); the demo's
    # pages are the launcher's own embedded ones.
    echo "   running as root: the web engine's sandbox is off for this demo."
    export QTWEBENGINE_DISABLE_SANDBOX=1
  fi

  show_window_demo
  echo
  echo "   Tarvo Launcher is open; this stays here until it ends (its log lines go to the log file,"
  echo "   the web engine's own messages to $stderr_log)."
  # The server stops with this script once the launcher has ended. The web engine writes dozens
  # of lines about desktop services a demo does not need (no session bus here): the terminal
  # keeps to this guide's, and shows the launcher's own sentences only when it ended at once or
  # failed. Its log lines of this run (also on standard output) are kept apart to find them.
  status=0
  TARVO_LAUNCHER_DATA_DIR="$data" "$launcher" --config "$demo/launcher.json" >"$output_log" 2>"$stderr_log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-demo: the launcher ended with status $status. What it said:" >&2
    launcher_said >&2
    echo "run-demo: (the web engine's messages are in $stderr_log, the log in $data/logs/launcher.log)" >&2
  elif grep -q '^Tarvo Launcher is already running' "$stderr_log"; then
    # Another launcher of this session opened after the check above and took this start.
    echo "run-demo: the demo's launcher did not open: $(grep '^Tarvo Launcher is already running' "$stderr_log" | head -n 1)" >&2
    exit 1
  fi
  exit "$status"
fi
echo
echo "No display to open the launcher on: showing the update engine without a window instead."

# Started by hand here, the game only notes how it was started.
printf '{"record": "%s"}\n' "$(cd "$demo" && pwd)/game-start.json" >"$TARVO_FAKEGAME"
run_game() {
  (cd "$game" && ./bin/mirandel -tarvoBuild "$1")
  python3 -c 'import json, sys; print("   the game ran with:", " ".join(json.load(open(sys.argv[1]))["argv"][1:]))' \
    "$demo/game-start.json"
}

run_job() {
  local job="$1"
  "$headless" "$job" --source "$server" --key "demo=$public" --game mirandel --channel live \
    --platform "$platform" --dir "$game" 2>"$demo/$job-progress.jsonl"
}

step "3. Installing into $game"
run_job install | show_report
echo "   ($(wc -l <"$demo/install-progress.jsonl") progress snapshots in $demo/install-progress.jsonl)"
run_game b1.0.0

step "4. Publishing build 1.1.0 and updating: only the new chunks are downloaded"
"$publish" "$build_dir" 1.1.0 >/dev/null
echo "a save of the player's own" >"$game/saves/slot1.sav"
run_job update | show_report
run_game b1.1.0
echo "   the player's save is still there: $(cat "$game/saves/slot1.sav")"

step "Done. Try: $headless repair --source $server --key demo=$public --game mirandel --channel live --dir $game"

#!/usr/bin/env bash
# `make run`: the launcher on a demo made here and now.
#
# Packs two builds of a small demo game into a local download folder and signs the channel
# document with a key generated for this run. The game's program is tarvo-fakegame, which does
# what $demo/fakegame.json asks (here: show a window for a while, then end). With a display it
# then opens TarvoLauncher on that download folder (its data in <build dir>/demo/launcher-data).
# Without one it says so and shows the update engine instead: it installs the first build with
# tarvo-headless, publishes the second and updates to it. Everything lives under <build dir>/demo.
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

demo="$build_dir/demo"
server="$demo/server"
game="$demo/game"
platform="linux-$(uname -m)"
rm -rf "$demo"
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

step "2. Making a signing key and publishing build 1.0.0 on channel 'live'"
key_line=$("$pack" keygen --kid demo --out "$demo/demo.key")
public=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["public"])' "$key_line")
echo "   trusted key: demo=$public"
"$pack" channel --server "$server" --game mirandel --platform "$platform" --channel live \
  --build-id b1.0.0 --seq 1 --key "$demo/demo.key" >/dev/null
# The channel's history with notes for that build, for the launcher's patch notes page: signed
# from the builds on the server, then the notes added and the document signed again as it is.
"$pack" history --server "$server" --game mirandel --platform "$platform" --channel live \
  --key "$demo/demo.key" --build "b1.0.0:First light" >/dev/null
python3 - "$server/games/mirandel/$platform/channels/live.history.json" "$demo/history.json" <<'EOF'
import json, sys
doc = json.loads(json.load(open(sys.argv[1]))["payload"])
doc["entries"][0]["markdown"] = "\n".join([
    "## Welcome to Mirandel",
    "The first build of the demo game: a **forest** to walk through and a *tutorial* level.",
    "",
    "### In this build",
    "- The forest level",
    "- A tutorial for new players",
    "",
    "> **Demo build**",
    "> The game is a stand-in: it shows a window for twenty seconds and ends.",
])
json.dump(doc, open(sys.argv[2], "w"))
EOF
"$pack" history --server "$server" --game mirandel --platform "$platform" --channel live \
  --key "$demo/demo.key" --payload "$demo/history.json" >/dev/null

# What the demo game does when it starts; the launcher hands its environment on to the game.
export TARVO_FAKEGAME="$(cd "$demo" && pwd)/fakegame.json"

have_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if have_display && [ -x "$launcher" ]; then
  step "3. Opening Tarvo Launcher on the demo download folder"
  # Played, the game shows a window for 20 seconds and ends.
  echo '{"window": {"afterMs": 300, "w": 800, "h": 450}, "x11": true, "exitAfterMs": 20000}' >"$TARVO_FAKEGAME"
  data="$demo/launcher-data"
  python3 - "$demo/launcher.json" "$server" "$public" <<'EOF'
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
  echo "   closing the window keeps the launcher in the tray; Quit in the tray menu ends it."
  echo "   without a tray on the desktop, closing the window minimises it; Quit in Settings > Close button makes × end it."
  if [ "$(id -u)" = 0 ]; then
    # The web engine's sandbox refuses to start as root (containers, CI machines); the demo's
    # pages are the launcher's own embedded ones.
    echo "   running as root: the web engine's sandbox is off for this demo."
    export QTWEBENGINE_DISABLE_SANDBOX=1
  fi
  TARVO_LAUNCHER_DATA_DIR="$data" exec "$launcher" --config "$demo/launcher.json"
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
"$pack" channel --server "$server" --game mirandel --platform "$platform" --channel live \
  --build-id b1.1.0 --seq 2 --key "$demo/demo.key" >/dev/null
echo "a save of the player's own" >"$game/saves/slot1.sav"
run_job update | show_report
run_game b1.1.0
echo "   the player's save is still there: $(cat "$game/saves/slot1.sav")"

step "Done. Try: $headless repair --source $server --key demo=$public --game mirandel --channel live --dir $game"

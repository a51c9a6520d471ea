#!/usr/bin/env bash
# Publishes one of the demo's packed builds on channel 'live':
#
#   scripts/demo-publish.sh [build dir] [1.0.0 | 1.1.0]     (default: build, 1.1.0)
#
# scripts/run-demo.sh packs both builds into <build dir>/demo/server and publishes 1.0.0 with
# this script; running it with 1.1.0 while the launcher is open offers the player the update at
# its next check ("Check now" in the QA tools, or the launcher's own check every few minutes).
# It signs the channel document with the demo's key and the channel's history with the notes of
# every build published so far, so the patch notes page shows the new build's notes too. Each
# publication takes the next sequence number (kept in <demo>/channel.seq, with the build in
# <demo>/channel.build, across rebuilt demos): a launcher refuses a channel document older than
# one it has seen.
set -euo pipefail

build_dir="${1:-build}"
version="${2:-1.1.0}"
pack="$build_dir/tools/tarvo-pack/tarvo-pack"
demo="$build_dir/demo"
server="$demo/server"
key="$demo/demo.key"
platform="linux-$(uname -m)"

case "$version" in
  1.0.0) builds=("b1.0.0:First light") ;;
  # In the order they were made: the demo packs both within one second, so their dates tie.
  1.1.0) builds=("b1.0.0:First light" "b1.1.0:The castle") ;;
  *)
    echo "demo-publish: the demo has builds 1.0.0 and 1.1.0, not '$version'" >&2
    exit 2
    ;;
esac
if [ ! -x "$pack" ]; then
  echo "demo-publish: $pack is missing; build first (make build)" >&2
  exit 1
fi
if [ ! -f "$key" ] || [ ! -d "$server" ]; then
  echo "demo-publish: no demo in $demo; make it with make run (or scripts/run-demo.sh $build_dir)" >&2
  exit 1
fi

# Above what was published before and what the demo's launcher has seen (its data may be older
# than channel.seq).
seq=$(python3 - "$demo/channel.seq" "$demo/launcher-data/settings.json" <<'EOF'
import json, sys
last = 0
try:
    last = int(open(sys.argv[1]).read())
except (OSError, ValueError):
    pass
try:
    last = max(last, int(json.load(open(sys.argv[2]))["seenSeq"].get("mirandel/live", 0)))
except (OSError, ValueError, KeyError, TypeError, AttributeError):
    pass
print(last + 1)
EOF
)
"$pack" channel --server "$server" --game mirandel --platform "$platform" --channel live \
  --build-id "b$version" --seq "$seq" --key "$key" >/dev/null
echo "$seq" >"$demo/channel.seq"
echo "$version" >"$demo/channel.build"

# The history made from the builds on the server, then the notes added and the document signed
# again as it is.
history_args=()
for build in "${builds[@]}"; do history_args+=(--build "$build"); done
# The tool's warning that the two builds' dates tie is the demo's own doing (given in order above).
"$pack" history --server "$server" --game mirandel --platform "$platform" --channel live \
  --key "$key" "${history_args[@]}" 2> >(grep -v 'have the same build date' >&2) >/dev/null
python3 - "$server/games/mirandel/$platform/channels/live.history.json" "$demo/history.json" <<'EOF'
import json, sys
notes = {
    "b1.0.0": [
        "## Welcome to Mirandel",
        "The first build of the demo game: a **forest** to walk through and a *tutorial* level.",
        "",
        "### In this build",
        "- The forest level",
        "- A tutorial for new players",
        "",
        "> **Demo build**",
        "> The game is a stand-in: it shows a window until you close it.",
    ],
    "b1.1.0": [
        "## The castle",
        "A new level, and a world that grew in the middle: only what changed is downloaded.",
        "",
        "### In this build",
        "- The **castle** level",
        "- More of the world",
        "- The tutorial is gone: you know the way by now",
    ],
}
doc = json.loads(json.load(open(sys.argv[1]))["payload"])
for entry in doc["entries"]:
    entry["markdown"] = "\n".join(notes[entry["buildId"]])
json.dump(doc, open(sys.argv[2], "w"))
EOF
"$pack" history --server "$server" --game mirandel --platform "$platform" --channel live \
  --key "$key" --payload "$demo/history.json" >/dev/null
echo "Published build $version of mirandel on channel live (sequence $seq)."

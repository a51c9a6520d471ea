#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Safe to run again:
# packages already installed are skipped, and the package lists are refreshed once, only
# when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ make python3
  libzstd-dev zstd
  libsodium-dev
  librust-blake3-dev
  libcurl4-openssl-dev
  libicu-dev
  libzip-dev
  libfmt-dev
  libxcb1-dev xvfb
  googletest libgtest-dev libgmock-dev
  # The desktop program: Qt 6.4 Widgets, WebEngine and WebChannel (with the xcb and offscreen
  # platforms).
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # End-to-end tests under the virtual X server: its authority file and tools that read windows.
  xauth x11-utils xdotool
  # a compositor for the one picture of the translucent pet strip over the main window
  xcompmgr
  # the loopback TLS server of tests and benchmarks, and an independent signer of update packages
  libssl-dev openssl minisign
  # The front-end: embedded Brotli-compressed; its browser tests drive Debian's Chromium.
  libbrotli-dev chromium
)

# Extra groups: `install-deps.sh bench` adds what the benchmarks compare against.
for group in "$@"; do
  case "$group" in
    bench) packages+=(b3sum rsync casync time) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node and npm only when missing: a newer Node may already be installed some other way.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The packages of the end-to-end tests and of the front-end, exactly as locked, when missing or
# older than their lock file. No package may run install scripts, so none downloads a browser.
# This is the only network step: the build itself works offline.
repo="$(cd "$(dirname "$0")/.." && pwd)"
for pkg in e2e frontend; do
  if [ ! -d "$repo/$pkg/node_modules" ] || [ "$repo/$pkg/package-lock.json" -nt "$repo/$pkg/node_modules/.package-lock.json" ]; then
    (cd "$repo/$pkg" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
done

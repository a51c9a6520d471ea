#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Safe to run again:
# packages already installed are skipped, and the package lists are refreshed once, only
# when something is missing.
#   scripts/install-deps.sh [--print] [run | GROUP...]
# No group: what `make test` needs (the groups build, test and demo of scripts/programs.txt, the
# packages of e2e/ and frontend/). `run`: only what `make run` needs (build and demo, and
# frontend/'s packages). `bench`, `fuzz`: those groups as well. --print names the groups, the
# package folders and the library packages chosen, and installs nothing.
set -euo pipefail

# Libraries and data the build links or reads. The programs that building, testing, the demo and
# the benchmarks start are listed with their packages in scripts/programs.txt.
packages=(
  libzstd-dev
  libsodium-dev
  librust-blake3-dev
  libcurl4-openssl-dev
  libicu-dev
  libzip-dev
  libfmt-dev
  libxcb1-dev
  googletest libgtest-dev libgmock-dev
  # The desktop program: Qt 6.4 Widgets, WebEngine and WebChannel (with the xcb and offscreen
  # platforms).
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # the loopback TLS server of tests and benchmarks
  libssl-dev
  # The front-end is embedded Brotli-compressed.
  libbrotli-dev
)

# Extra groups: `install-deps.sh bench` adds what the benchmarks compare against, `fuzz` what
# `make fuzz` builds with.
groups=(build test demo)
npm_folders=(e2e frontend)
print=no
for group in "$@"; do
  case "$group" in
    --print) print=yes ;;
    # The launcher and the demo's tools only: no test programs, no end-to-end test packages.
    run) groups=(build demo); npm_folders=(frontend) ;;
    bench) groups+=(bench) ;;
    # clang with libc++ hosts libFuzzer (g++ cannot); fmt is then used header-only. The seed
    # script signs its documents with Python's cryptography package.
    fuzz) groups+=(fuzz); packages+=(libclang-rt-16-dev python3-cryptography) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

# The test run checks that the fuzz build's files compile with clang 16 and its libc++.
case " ${groups[*]} " in *" test "*|*" fuzz "*) packages+=(libc++-16-dev libc++abi-16-dev) ;; esac

if [ "$print" = yes ]; then
  echo "groups: ${groups[*]}"
  echo "npm: ${npm_folders[*]}"
  echo "packages: ${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# A program's package only when the program does not resolve: a newer Node, say, may already be
# installed some other way.
here="$(cd "$(dirname "$0")" && pwd)"
while read -r program package group _; do
  case "$program" in ''|'#'*) continue ;; esac
  for g in "${groups[@]}"; do
    if [[ ",$group," == *",$g,"* ]] && ! command -v "$program" >/dev/null 2>&1; then
      case " ${missing[*]} " in *" $package "*) ;; *) missing+=("$package") ;; esac
    fi
  done
done < "$here/programs.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    # Installing needs root; without sudo there is no way to become it from here.
    if ! type -P sudo >/dev/null; then
      echo "install-deps: installing packages needs root, and sudo is not installed: run scripts/install-deps.sh as root (su -c scripts/install-deps.sh), or install sudo first" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The packages of the end-to-end tests and of the front-end (the pages' build needs only
# frontend/'s), exactly as locked, when missing or older than their lock file. No package may run
# install scripts, so none downloads a browser. This is the only network step: the build itself
# works offline.
repo="$(cd "$(dirname "$0")/.." && pwd)"
for pkg in "${npm_folders[@]}"; do
  if [ ! -d "$repo/$pkg/node_modules" ] || [ "$repo/$pkg/package-lock.json" -nt "$repo/$pkg/node_modules/.package-lock.json" ]; then
    (cd "$repo/$pkg" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
done

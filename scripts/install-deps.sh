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
  # the loopback TLS server of tests and benchmarks, and an independent signer of update packages
  libssl-dev openssl minisign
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

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# `make run`: shows what the system does so far on a demo made here.
set -euo pipefail
build_dir="${1:-build}"
echo "The engine library is built in ${build_dir}; the demo download server arrives with the packing tool."

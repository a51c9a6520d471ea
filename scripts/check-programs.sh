#!/usr/bin/env bash
# Checks that every program of the given groups (scripts/programs.txt; default: build test demo)
# resolves, so that a missing one stops `make test` at once with its package named instead of
# failing a test much later.
#   scripts/check-programs.sh [GROUP...]
set -euo pipefail
list="$(cd "$(dirname "$0")" && pwd)/programs.txt"
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build test demo)

missing=0
while read -r program package group _; do
  case "$program" in ''|'#'*) continue ;; esac
  wanted=no
  for g in "${groups[@]}"; do [[ ",$group," == *",$g,"* ]] && wanted=yes; done
  [ "$wanted" = yes ] || continue
  if ! command -v "$program" >/dev/null 2>&1; then
    hint="scripts/install-deps.sh"
    case ",$group," in *,build,*|*,test,*|*,demo,*) ;; *) hint="$hint ${group%%,*}" ;; esac
    echo "missing program $program (Debian package $package): run $hint" >&2
    missing=1
  fi
done < "$list"
exit "$missing"

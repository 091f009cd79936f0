#!/usr/bin/env bash
# lintian finds no error and no warning in either package; what the packages deliberately do
# differently is overridden, with the reason, in packaging/lintian-overrides-*.
# Usage: lintian_check.sh PACKAGES_DIR
set -uo pipefail
command -v lintian >/dev/null || {
  echo "lintian is not installed: skipped"
  exit 77
}
shopt -s nullglob
debs=("$1"/tessaron_*.deb "$1"/tessaron-servers_*.deb)
[ ${#debs[@]} -eq 2 ] || {
  echo "FAILED: expected two packages in $1"
  exit 1
}
lintian --fail-on error,warning --display-info --show-overrides "${debs[@]}"

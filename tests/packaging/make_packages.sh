#!/usr/bin/env bash
# Makes the .deb packages from the build folder as it stands (no rebuild), into BUILD/packages.
# Usage: make_packages.sh BUILD_DIR
set -euo pipefail
cd "$1"
rm -f packages/*.deb
cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1 || {
  tail -30 cpack.log
  exit 1
}
ls packages/*.deb

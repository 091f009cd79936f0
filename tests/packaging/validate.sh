#!/usr/bin/env bash
# The desktop entry, the AppStream data and the service units pass their own validators; the
# core's info file names what RetroArch needs. A validator that is not installed is skipped
# (scripts/setup installs them all).
# Usage: validate.sh SOURCE_DIR PROGRAMS_DIR
set -uo pipefail
source=$1 programs=$2
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$source/packaging/tessaron.desktop" 2>&1)
  # It reports hints too; only errors and warnings count.
  if [ $? -ne 0 ] || grep -qE 'error:|warning:' <<<"$out"; then fail "desktop-file-validate: $out"; fi
else
  echo "desktop-file-validate is not installed: skipped"
fi

if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic --explain "$source/packaging/games.tessaron.tessaron.metainfo.xml" ||
    fail "appstreamcli validate"
else
  echo "appstreamcli is not installed: skipped"
fi

# The units name /usr/bin; here they run the build's programs, which must exist for the check.
if command -v systemd-analyze >/dev/null; then
  units=$(mktemp -d)
  trap 'rm -rf "$units"' EXIT
  for unit in "$source"/server/*/tessaron-*.service; do
    sed "s#/usr/bin/#$programs/#" "$unit" >"$units/$(basename "$unit")"
  done
  # verify reports some problems on standard error without failing, so any output fails.
  out=$(systemd-analyze verify --man=no "$units"/*.service 2>&1)
  if [ $? -ne 0 ] || [ -n "$out" ]; then fail "systemd-analyze verify: $out"; fi
else
  echo "systemd-analyze is not installed: skipped"
fi

info="$source/packaging/tessaron_libretro.info"
for key in display_name supported_extensions corename systemname license firmware_count firmware0_path; do
  grep -qE "^$key = \"?[^\"]+\"?$" "$info" || fail "the core info file lacks $key"
done
grep -qx 'supported_extensions = "p32|zip"' "$info" || fail "the core info file's extensions are not p32 and zip"
grep -qx 'systemname = "Pixon32"' "$info" || fail "the core info file's system is not Pixon32"

[ "$failed" -eq 0 ] && echo "the packaging files are valid"
exit "$failed"

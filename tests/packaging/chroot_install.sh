#!/usr/bin/env bash
# The two Debian packages in a clean Debian 12 (debootstrap minbase): apt installs them with
# every dependency from Debian's archive; the program starts from its desktop entry's Exec line
# and shows the demo catalog, and its phone server serves the installed pad page; RetroArch
# runs a demo game with the installed core; purging both leaves none of their files behind.
#
# Usage: chroot_install.sh PACKAGES_DIR DEMO_CATALOG_DIR GAME.p32 REFERENCE.png CACHE_DIR
# CACHE_DIR keeps the minbase tree as a tarball and the downloaded .debs between runs; every
# run unpacks a fresh tree from it. Exits 77 (skipped) when not root, without debootstrap or a
# display, or when Debian's archive cannot be reached.
set -uo pipefail
packages=$(cd "$1" && pwd) catalog=$(cd "$2" && pwd) game=$3 reference=$4
mkdir -p "$5" && cache=$(cd "$5" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
compare="$here/../core/compare_png.py"

skip() {
  echo "$*: skipped"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
[ -n "${DISPLAY:-}" ] || skip "no DISPLAY"

# The machine's own Debian mirror, as its apt sources name it.
sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null)
mirror=$(sed -n 's#^URIs: *\(https\?://[^ ]*/debian\)/\?$#\1#p; s#^deb \(https\?://[^ ]*/debian\)/\? bookworm .*#\1#p' \
  <<<"$sources" | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
security=$(sed -n 's#^URIs: *\(https\?://[^ ]*/debian-security\)/\?$#\1#p; s#^deb \(https\?://[^ ]*/debian-security\)/\? .*#\1#p' \
  <<<"$sources" | head -1)
security=${security:-http://deb.debian.org/debian-security}
curl -sf -o /dev/null --max-time 30 "$mirror/dists/bookworm/Release" || skip "$mirror cannot be reached"

shopt -s nullglob
debs=("$packages"/tessaron_*.deb "$packages"/tessaron-servers_*.deb)
[ ${#debs[@]} -eq 2 ] || {
  echo "FAILED: expected one tessaron and one tessaron-servers package in $packages"
  exit 1
}

started=$(date +%s)
tarball="$cache/bookworm-minbase.tar.zst"
if [ ! -s "$tarball" ]; then
  echo "Making the minbase tree once (kept as $tarball)"
  fresh=$(mktemp -d "$cache/debootstrap.XXXXXX")
  if ! debootstrap --variant=minbase bookworm "$fresh/root" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    echo "FAILED: debootstrap (see $cache/debootstrap.log)"
    umount "$fresh/root/proc" 2>/dev/null
    rm -rf --one-file-system "$fresh"
    exit 1
  fi
  rm -f "$fresh/root/var/cache/apt/archives/"*.deb
  tar -C "$fresh/root" --numeric-owner -cf - . | zstd -q -T0 -3 -o "$tarball.tmp" && mv "$tarball.tmp" "$tarball"
  rm -rf --one-file-system "$fresh"
fi

work=$(mktemp -d "$cache/run.XXXXXX")
root="$work/root"
out="$cache/last-run"
rm -rf "$out" && mkdir -p "$out" "$root" "$cache/debs"
server_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  # Nothing is removed while anything is still mounted inside the tree.
  if umount "$root/proc" 2>/dev/null || ! mountpoint -q "$root/proc"; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

zstd -q -dc "$tarball" | tar -C "$root" --numeric-owner -xf - || {
  echo "FAILED: unpacking $tarball"
  exit 1
}
mount -t proc proc "$root/proc"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The tree is thrown away after the run, so dpkg need not sync every file it unpacks.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
SOURCES
# .debs fetched by earlier runs, as hard links (the cache and the tree share a file system).
cp -l "$cache"/debs/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || cp "$cache"/debs/*.deb "$root/var/cache/apt/archives/" 2>/dev/null
cp "${debs[@]}" "$root/tmp/"

in_root apt-get update -q >"$out/apt-update.log" 2>&1 || skip "apt-get update in the tree failed (see $out/apt-update.log)"
(cd "$root" && find . -xdev -type d | sed 's#^\.##') | sort >"$work/folders-before.txt"

# Our packages, and RetroArch (which tessaron recommends) for the core's check; apt resolves
# everything else from the archive.
grep -q retroarch <(dpkg-deb -f "$packages"/tessaron_*.deb Recommends) || fail "tessaron does not recommend retroarch"
inside_debs=()
for deb in "${debs[@]}"; do inside_debs+=("/tmp/$(basename "$deb")"); done
if ! in_root apt-get install -y -q --no-install-recommends "${inside_debs[@]}" retroarch >"$out/apt-install.log" 2>&1; then
  tail -20 "$out/apt-install.log"
  echo "FAILED: apt-get could not install the packages (see $out/apt-install.log)"
  exit 1
fi
for deb in "$root"/var/cache/apt/archives/*.deb; do
  ln -f "$deb" "$cache/debs/" 2>/dev/null || cp -n "$deb" "$cache/debs/"
done
installed=$(date +%s)
in_root dpkg -L tessaron tessaron-servers | sort -u >"$work/ours.txt"
# The servers' documentation carries each server's nginx example.
for server in signin api relay; do
  grep -qxF "/usr/share/doc/tessaron-servers/examples/nginx-$server.conf" "$work/ours.txt" ||
    fail "tessaron-servers lacks the nginx example for $server"
done

# The demo catalog on a free loopback port; its access log shows what the program fetched.
python3 -u -m http.server --bind 127.0.0.1 --directory "$catalog" 0 >"$out/catalog-server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$out/catalog-server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the catalog server did not start"

# The program as the menu starts it, with the phone server on from an earlier run (so it
# serves the pad page it found among the installed files) and no outside server reachable.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tessaron.desktop" | head -1 | sed 's/ %[fFuUdDnNickvm]//g')
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
data="$root/root/data/Tessaron"
mkdir -p "$data"
printf '{"key":"TESTKEY234","on":true}' >"$data/phonepad.json"
dead="http://127.0.0.1:9/"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root XDG_DATA_HOME=/root/data LANG=C.UTF-8 \
  DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy TESSARON_CATALOG="http://127.0.0.1:$port/" \
  TESSARON_API="$dead" TESSARON_SIGNIN="http://127.0.0.1:9" TESSARON_RELAY="${dead}relay?room=" TESSARON_NO_RELAY=1 \
  TESSARON_PAD_LISTEN=127.0.0.1 sh -c "exec $exec_line" >"$out/program.out" 2>&1 &
program_pid=$!

# Shown: the catalog was fetched and kept, the strip asked for every game's cover, and the
# program is still running with a window of its own.
games=$(grep -c '"id"' "$catalog/catalog.json")
for _ in $(seq 600); do
  covers=$(grep -c 'GET /images/[^ ]*-cover' "$out/catalog-server.log")
  [ -s "$data/catalog.json" ] && [ "$covers" -ge "$games" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null || fail "the program ended early (see $out/program.out)"
cmp -s "$data/catalog.json" "$catalog/catalog.json" || fail "the program did not keep the catalog it was served"
[ "$(grep -c 'GET /images/[^ ]*-cover' "$out/catalog-server.log")" -ge "$games" ] ||
  fail "the program did not fetch the covers of all $games games"
xdotool search --sync --onlyvisible --pid "$program_pid" >/dev/null 2>&1 &
search=$!
(sleep 30 && kill "$search" 2>/dev/null) &
wait "$search" || fail "the program shows no window"

pad_port=$(ss -Hltnp | sed -n "s/.*127\.0\.0\.1:\([0-9]*\) .*pid=$program_pid,.*/\1/p" | head -1)
if [ -z "$pad_port" ]; then
  fail "the phone server did not start (no pad page found?)"
elif ! curl -sf --max-time 10 "http://127.0.0.1:$pad_port/" | cmp -s - "$root/usr/share/tessaron/pad.html"; then
  fail "the phone server does not serve the installed pad page"
fi
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=""
cp "$data/log.txt" "$out/program-log.txt" 2>/dev/null

# RetroArch with the installed core, headless on the display, as its own check does.
core=/usr/lib/x86_64-linux-gnu/libretro/tessaron_libretro.so
[ -f "$root$core" ] || fail "no core at $core"
[ -f "$root/usr/share/libretro/info/tessaron_libretro.info" ] || fail "no core info file"
mkdir -p "$root/tmp/ra/system" "$root/tmp/ra/saves" "$root/tmp/ra/states" "$root/tmp/ra/shots" "$root/tmp/ra/home"
cp "$game" "$root/tmp/ra/game.p32"
cat >"$root/tmp/ra/retroarch.cfg" <<CONFIG
video_driver = "gl"
audio_driver = "null"
audio_enable = "false"
menu_driver = "rgui"
video_fullscreen = "false"
video_scale = "1.0"
video_scale_integer = "true"
video_vsync = "false"
video_font_enable = "false"
menu_enable_widgets = "false"
pause_nonactive = "false"
config_save_on_exit = "false"
system_directory = "/tmp/ra/system"
savefile_directory = "/tmp/ra/saves"
savestate_directory = "/tmp/ra/states"
screenshot_directory = "/tmp/ra/shots"
CONFIG
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/ra/home XDG_RUNTIME_DIR=/tmp/ra LANG=C.UTF-8 \
  DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 timeout 300 retroarch --config /tmp/ra/retroarch.cfg -L "$core" \
  /tmp/ra/game.p32 --verbose --log-file=/tmp/ra/retroarch.log --max-frames=300 --max-frames-ss \
  --max-frames-ss-path=/tmp/ra/shot.png >"$out/retroarch.out" 2>&1 || fail "retroarch exited with $?"
cp "$root/tmp/ra/retroarch.log" "$root/tmp/ra/shot.png" "$out/" 2>/dev/null
for line in "Loading embedded bios" "Finished loading cartridge" "Console power ON"; do
  grep -qF "[libretro INFO] $line" "$out/retroarch.log" 2>/dev/null || fail "RetroArch's log lacks \"$line\""
done
if [ -s "$out/shot.png" ]; then
  python3 "$compare" "$out/shot.png" "$reference" || fail "RetroArch's picture is not the game's title screen"
else
  fail "RetroArch took no screenshot"
fi
checked=$(date +%s)

# Purging both leaves no file or folder of theirs: whatever of their file lists still exists
# must belong to another package or have been there before.
in_root apt-get purge -y -q tessaron tessaron-servers >"$out/apt-purge.log" 2>&1 || fail "apt-get purge failed"
cat "$root"/var/lib/dpkg/info/*.list | sort -u >"$work/owned.txt"
left=0
while read -r path; do
  [ -n "$path" ] && [ "$path" != "/." ] || continue
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  grep -qxF "$path" "$work/owned.txt" "$work/folders-before.txt" && continue
  echo "left behind: $path"
  left=1
done <"$work/ours.txt"
[ "$left" -eq 0 ] || fail "purging left files behind"

echo "times: install $((installed - started)) s, program and RetroArch $((checked - installed)) s, purge $(($(date +%s) - checked)) s"
[ "$failed" -eq 0 ] && echo "Both packages installed, ran and were purged cleanly; logs in $out"
exit "$failed"

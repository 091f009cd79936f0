#!/usr/bin/env bash
# An outside libretro frontend runs the standalone core: Debian's RetroArch loads the core
# with a demo game, runs a few hundred frames on its own OpenGL context and takes a
# screenshot. The screenshot must show the game's title screen as our reference has it, and
# the log must show the core loading the carried BIOS and the game without an error.
# Usage: retroarch_check.sh CORE.so GAME.p32 REFERENCE.png OUTPUT_FOLDER
# Exits 77 (skipped) without a display or without RetroArch.
set -uo pipefail
core=$1 game=$2 reference=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: skipped"
  exit 77
fi
if ! command -v retroarch >/dev/null; then
  echo "retroarch is not installed: skipped"
  exit 77
fi

# Everything RetroArch writes (config, playlists, saves, core options) stays in a private
# folder; the screenshot and the log are kept in OUTPUT_FOLDER to look at afterwards.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/system" "$work/saves" "$work/states" "$work/shots" "$work/home" "$out"
cat >"$work/retroarch.cfg" <<CONFIG
video_driver = "gl"
audio_driver = "null"
audio_enable = "false"
menu_driver = "rgui"
video_fullscreen = "false"
video_windowed_fullscreen = "false"
video_scale = "1.0"
video_scale_integer = "true"
video_window_save_positions = "false"
video_vsync = "false"
video_font_enable = "false"
menu_enable_widgets = "false"
pause_nonactive = "false"
config_save_on_exit = "false"
system_directory = "$work/system"
savefile_directory = "$work/saves"
savestate_directory = "$work/states"
screenshot_directory = "$work/shots"
CONFIG

shot="$out/retroarch-screenshot.png"
log="$out/retroarch.log"
rm -f "$shot" "$log"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work" LIBGL_ALWAYS_SOFTWARE=1 \
  timeout 300 retroarch --config "$work/retroarch.cfg" -L "$core" "$game" --verbose --log-file="$log" \
  --max-frames=300 --max-frames-ss --max-frames-ss-path="$shot" >"$out/retroarch.out" 2>&1
status=$?

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
[ "$status" -eq 0 ] || fail "retroarch exited with $status"
for line in "Finished initializing rendering" "Loading embedded bios" "Finished loading BIOS" \
  "Finished loading cartridge" "Finished loading memory card" "Console power ON"; do
  grep -qF "[libretro INFO] $line" "$log" 2>/dev/null || fail "the log lacks \"$line\""
done
if grep -E '^\[libretro (ERROR|WARN)\]|^\[libretro [A-Z]+\] ERROR' "$log"; then
  fail "the core reported an error"
fi
[ -s "$work/saves/$(basename "${game%.*}").memc" ] || fail "no memory card in the save folder"
if [ -s "$shot" ]; then
  python3 "$here/compare_png.py" "$shot" "$reference" || fail "the screenshot is not the title screen"
else
  fail "no screenshot"
fi
[ "$failed" -eq 0 ] && echo "RetroArch ran the core; screenshot: $shot"
exit "$failed"

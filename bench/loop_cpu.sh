#!/usr/bin/env bash
# CPU the program uses while nobody touches it, under a private Xvfb with Mesa's software
# renderer: 10 s idle on the catalog, 10 s on the details while a slow download runs, 10 s in a
# demo game. Then the peer figure: CPU time per second of play for the same game in the same
# 640 x 360 window, in tessaron and in RetroArch running our standalone core, in this one run.
#
#   bench/loop_cpu.sh [BIN_FOLDER [DEMO_CATALOG]]   (defaults: build/bin, build/demo-catalog)
#
# CPU is the process's user + system time (all its threads, llvmpipe's included) from /proc,
# as a percentage of one core.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
catalog=$(realpath "${2:-build/demo-catalog}")
seconds=${TESSARON_BENCH_SECONDS:-10}
game_id=rocks  # the first tile, a plain cartridge

for tool in Xvfb xdotool nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private X screen of the given size; exports DISPLAY.
start_display() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  export DISPLAY
  rm -f "$work/display"
}

# nginx on a free loopback port serving the demo catalog, cartridges at the given rate; sets site.
start_site() {
  local dir=$work/nginx-$1 port
  mkdir -p "$dir"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$dir/nginx.conf" <<CONF
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/body; proxy_temp_path $dir/proxy; fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi; scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $catalog;
    location ~ \.(zip|p32)\$ { limit_rate $1; }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -g "daemon off;" >"$dir/out.txt" 2>&1 &
  pids+=($!)
  sleep 0.3
  site="http://127.0.0.1:$port/"
}

# The process's CPU time in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# CPU of a process, and of the X server that shows its window, over the measuring time, in
# percent of one core.
measure() {
  local pid=$1 before after x_before x_after
  before=$(cpu_ticks "$pid")
  x_before=$(cpu_ticks "$xvfb_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  x_after=$(cpu_ticks "$xvfb_pid")
  awk -v t=$((after - before)) -v x=$((x_after - x_before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    'BEGIN { printf "%5.1f %% of one core (X server %.1f %%)", 100 * t / hz / s, 100 * x / hz / s }'
}

# Starts tessaron with a fresh storage folder; sets app_pid, app_window and app_home.
launch() {
  app_home=$(mktemp -d -p "$work")
  mkdir -p "$app_home/Tessaron"
  echo "hide_controls_hint=1" >"$app_home/Tessaron/settings.ini"
  XDG_DATA_HOME=$app_home TESSARON_CATALOG=$1 TESSARON_API=http://127.0.0.1:9/ LIBGL_ALWAYS_SOFTWARE=1 \
    SDL_AUDIODRIVER=dummy TESSARON_LOG_FIRST_FRAME=1 "$bin/tessaron" &
  app_pid=$!
  pids+=("$app_pid")
  for _ in $(seq 300); do
    grep -q "first frame after" "$app_home/Tessaron/log.txt" 2>/dev/null && break
    sleep 0.1
  done
  app_window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tessaron$' | head -1)
  xdotool mousemove 0 0
  sleep 4  # the catalog and its covers arrive
}
key() { xdotool key --window "$app_window" "$@"; }
quit() {
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}
wait_for_file() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), nproc: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binary: $bin/tessaron"

start_display 1920x1080x24
start_site 40k
slow=$site
start_site 0
fast=$site

launch "$slow"
echo "catalog, idle ${seconds} s:                $(measure "$app_pid")"
key Return  # Confirm on the strip: the first tile's "Download"
sleep 1
echo "details, download running ${seconds} s:   $(measure "$app_pid")"
quit

launch "$fast"
key Return
if ! wait_for_file "$app_home/Tessaron/roms/$game_id.p32"; then
  echo "the demo game did not install" >&2
  exit 1
fi
sleep 1
key Return  # Play
sleep 5  # past the start and the hint banner
echo "demo game, ${seconds} s:                  $(measure "$app_pid")"
quit

# The peer figure: both frontends on one 800 x 450 screen, where tessaron opens 640 x 360, the
# window RetroArch opens at scale 1.
start_display 800x450x24
launch "$fast"
key Return
wait_for_file "$app_home/Tessaron/roms/$game_id.p32" || exit 1
sleep 1
key Return
sleep 5
geometry=$(xdotool getwindowgeometry "$app_window" | sed -n 's/.*Geometry: //p')
echo "tessaron, ${seconds} s of play in $geometry:  $(measure "$app_pid")"
quit

if ! command -v retroarch >/dev/null; then
  echo "retroarch is not installed: no peer figure"
  exit 0
fi
ra=$work/retroarch
mkdir -p "$ra/system" "$ra/saves" "$ra/states" "$ra/home"
# Audio off and no vertical sync under Xvfb, so RetroArch paces itself to the core's rate.
cat >"$ra/retroarch.cfg" <<CONFIG
video_driver = "gl"
audio_driver = "null"
audio_enable = "false"
menu_driver = "rgui"
video_fullscreen = "false"
video_scale = "1.0"
video_scale_integer = "true"
video_vsync = "false"
vrr_runloop_enable = "true"
video_font_enable = "false"
menu_enable_widgets = "false"
pause_nonactive = "false"
config_save_on_exit = "false"
system_directory = "$ra/system"
savefile_directory = "$ra/saves"
savestate_directory = "$ra/states"
CONFIG
# Seconds from "XmY.ZZZs".
seconds_of() { sed 's/m/ /; s/s$//' <<<"$1" | awk '{ print $1 * 60 + $2 }'; }
# Runs RetroArch for a number of frames; sets ra_wall and ra_cpu (its user + system seconds)
# and ra_x (the X server's CPU seconds meanwhile).
run_retroarch() {
  local start end x_before times_line
  x_before=$(cpu_ticks "$xvfb_pid")
  start=$(date +%s.%N)
  (
    HOME="$ra/home" XDG_CONFIG_HOME="$ra/home/.config" XDG_RUNTIME_DIR="$ra" LIBGL_ALWAYS_SOFTWARE=1 \
      retroarch --config "$ra/retroarch.cfg" -L "$bin/tessaron_libretro.so" "$catalog/roms/$game_id.p32" \
      --max-frames="$1" >"$ra/out-$1.txt" 2>&1
    times
  ) >"$ra/times-$1"
  end=$(date +%s.%N)
  ra_wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  times_line=$(tail -1 "$ra/times-$1")
  ra_cpu=$(awk -v u="$(seconds_of "${times_line% *}")" -v s="$(seconds_of "${times_line#* }")" 'BEGIN { print u + s }')
  ra_x=$(awk -v t=$(($(cpu_ticks "$xvfb_pid") - x_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')
}
# Two runs that differ only in length: their difference is RetroArch playing, without its
# start-up and shutdown.
short=300 long=$((300 + 60 * seconds))
run_retroarch "$short"
short_wall=$ra_wall short_cpu=$ra_cpu short_x=$ra_x
run_retroarch "$long"
awk -v f=$((long - short)) -v w="$(awk -v a="$ra_wall" -v b="$short_wall" 'BEGIN { print a - b }')" \
  -v c="$(awk -v a="$ra_cpu" -v b="$short_cpu" 'BEGIN { print a - b }')" \
  -v x="$(awk -v a="$ra_x" -v b="$short_x" 'BEGIN { print a - b }')" 'BEGIN {
    printf "retroarch, %d frames of play (%.1f per second) in 640x360: %5.1f %% of one core per second of play (X server %.1f %%)\n",
      f, f / w, 100 * c / (f / 60), 100 * x / (f / 60) }'

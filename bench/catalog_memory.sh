#!/usr/bin/env bash
# Peak memory of the whole program with a catalog of 100,000 games, on a fresh start and on
# the next start, when the copy kept on disk is read first: VmHWM (and VmRSS, what is still
# held) of the running program after it has loaded the catalog, under a private Xvfb with
# Mesa's software renderer. The catalog is one demo entry repeated under new ids. The target
# is a peak under 300 MB on both starts (TESSARON_BENCH_PEAK_MB); the exit status is 1 when a
# start misses it, so that scripts/bench names it among the missed targets.
#
#   bench/catalog_memory.sh [BIN_FOLDER [DEMO_CATALOG]]   (defaults: build/bin, build/demo-catalog)
set -uo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
demo=$(realpath "${2:-build/demo-catalog}")
games=${TESSARON_BENCH_GAMES:-100000}
settle=${TESSARON_BENCH_SECONDS:-40}
target=${TESSARON_BENCH_PEAK_MB:-300}
missed=0

for tool in Xvfb nginx python3; do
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

mkdir -p "$work/site" "$work/home"
cp -r "$demo/images" "$work/site/"
python3 - "$demo/catalog.json" "$work/site/catalog.json" "$games" <<'PY'
import json, sys
entry = json.load(open(sys.argv[1]))["games"][0]
with open(sys.argv[2], "w") as out:
    out.write('{"games":[')
    for i in range(int(sys.argv[3])):
        entry["id"] = "game-%d" % i
        out.write(("," if i else "") + json.dumps(entry, indent=1))
    out.write("]}")
PY
echo "catalog: $games games, $(( $(stat -c %s "$work/site/catalog.json") / 1000000 )) MB"

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")" LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g "daemon off;" >"$work/nginx.txt" 2>&1 &
pids+=($!)
sleep 0.3

export XDG_DATA_HOME=$work/home TESSARON_CATALOG=http://127.0.0.1:$port/ TESSARON_API=http://127.0.0.1:9/
run() {
  "$bin/tessaron" 2>/dev/null &
  local pid=$!
  sleep "$settle"
  local hwm rss
  hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null
  if [ -z "$hwm" ]; then
    echo "$1: the program ended before it was measured" >&2
    missed=1
    return
  fi
  printf '%-44s peak %6.1f MB, held after %ss %6.1f MB\n' "$1" "$(echo "$hwm / 1024" | bc -l)" "$settle" \
    "$(echo "$rss / 1024" | bc -l)"
  [ "$hwm" -lt $((target * 1024)) ] || missed=1
}
run "fresh start (no kept copy)"
[ -s "$work/home/Tessaron/catalog.json" ] || echo "no kept copy was written" >&2
run "next start (the kept copy read first)"
if [ "$missed" -eq 0 ]; then
  echo "target: a peak under $target MB on both starts: met"
else
  echo "target: a peak under $target MB on both starts: missed"
  exit 1
fi

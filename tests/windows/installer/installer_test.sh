#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own (its Desktop and the other
# shell folders point into the test's folder, never at the home folder):
#  - per machine, silent: the program folder in Program Files\Tessaron equals the portable
#    zip's, the Start-menu shortcut, the Add/Remove Programs entry with its values, the
#    firewall command for the pad ports on private networks; the program started through the
#    shortcut shows the demo catalog (served by nginx on loopback); the registered quiet
#    uninstall removes the files, the shortcut, the entry and the firewall rule and keeps the
#    roaming data;
#  - per user, silent, with the desktop shortcut: into the user's programs folder with the entry
#    under HKCU and no firewall command; the uninstall with /RemoveUserData removes the
#    shortcuts and the roaming data too.
#
# Usage: installer_test.sh PACKAGES_DIR DEMO_CATALOG_DIR VERSION WORK_DIR
# WORK_DIR keeps the prefix between runs (making one takes a minute); every run first removes
# what an earlier, failed run may have left installed. Exits 77 (skipped) without a display or
# without the demo catalog.
set -uo pipefail
[ -f "$2/catalog.json" ] || {
  echo "no demo catalog in $2 (the Linux build makes it): skipped"
  exit 77
}
packages=$(cd "$1" && pwd) catalog=$(cd "$2" && pwd) version=$3
mkdir -p "$4" && work=$(cd "$4" && pwd)
setup="$packages/TessaronSetup-$version.exe"
portable="$packages/TessaronPortable-$version.zip"

[ -n "${DISPLAY:-}" ] || {
  echo "no DISPLAY: skipped"
  exit 77
}
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No Mono or Gecko prompts, and no menu entries made on the Linux side from our shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset APPDATA
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$HOME"
out="$work/last-run"
rm -rf "$out" && mkdir -p "$out"

nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  # This prefix's own server and whatever still runs in it.
  "$wineserver" -k 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
# One registry key's values as "name=value" lines; nothing when the key is missing.
reg_values() {
  "$wine" reg query "$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \([^ ].*[^ ]\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p; s/^    \([^ ].*[^ ]\)    REG_[A-Z_]*$/\1=/p'
}
# Waits (up to 60 s) until a test holds.
wait_for() {
  for _ in $(seq 120); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
gone() { [ ! -e "$1" ]; }
# The Unix process of tessaron.exe in this prefix (other tests may run the program in theirs).
program_pid() {
  local pid
  for pid in $(pgrep -if '[\/]tessaron\.exe'); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "$pid"
    return
  done
}
program_ended() { [ -z "$(program_pid)" ]; }
key_gone() { ! "$wine" reg query "$1" >/dev/null 2>&1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the installer tests' Wine prefix once (kept in $WINEPREFIX)"
  "$wine" wineboot --init >/dev/null 2>&1
fi
"$wineserver" -p
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaron'
# The prefix's folders, found as Windows names them (two Wine starts for all of them).
mapfile -t folders < <("$wine" cmd /c 'echo %APPDATA%&echo %LOCALAPPDATA%&echo %ProgramData%&echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
[ ${#folders[@]} -eq 4 ] || {
  echo "FAILED: the prefix's folders could not be found (${folders[*]})"
  exit 1
}
appdata=${folders[0]} localappdata=${folders[1]} programdata=${folders[2]} profile=${folders[3]}
menu='Microsoft\Windows\Start Menu\Programs\Tessaron.lnk'
mapfile -t places < <("$wine" winepath -u 'C:\Program Files\Tessaron' "$localappdata\Programs\Tessaron" \
  "$appdata\Tessaron" "$programdata\\$menu" "$appdata\\$menu" "$profile\Desktop\Tessaron.lnk" 2>/dev/null)
[ ${#places[@]} -eq 6 ] || {
  echo "FAILED: the prefix's folders have no Unix paths (${places[*]})"
  exit 1
}
program_files=${places[0]} user_programs=${places[1]} roaming=${places[2]}
machine_menu=${places[3]} user_menu=${places[4]} desktop=${places[5]}
# What a failed run may have left.
rm -rf "$program_files" "$user_programs" "$roaming" "$machine_menu" "$user_menu" "$desktop"
"$wine" reg delete "HKLM\\$uninstall_key" /f >/dev/null 2>&1
"$wine" reg delete "HKCU\\$uninstall_key" /f >/dev/null 2>&1

# The portable zip's files, which every install must hold as they are (plus the uninstaller).
python3 - "$portable" "$out/portable" <<'PY' || fail "the portable zip does not unpack into one Tessaron folder"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = [n for n in z.namelist() if not n.endswith("/")]
    assert names and all(n.startswith("Tessaron/") for n in names), names
    z.extractall(sys.argv[2])
PY
expected=$(cd "$out/portable/Tessaron" 2>/dev/null && find . -type f | sort)
for file in tessaron.exe tessaron_libretro.dll SDL2.dll Pixon32Bios.p32 pad.html logo.png DejaVuSans.ttf; do
  grep -qx "./$file" <<<"$expected" || fail "the program folder lacks $file"
done
grep -q '^\./test_' <<<"$expected" && fail "the program folder holds test programs"

# Holds when the folder holds the zip's files, byte for byte, and the uninstaller.
same_as_portable() {
  local installed
  installed=$(cd "$1" && find . -type f | sort)
  [ "$installed" = "$(printf '%s\n./uninstall.exe' "$expected" | sort)" ] || {
    echo "files differ from the portable zip's:"
    diff <(echo "$expected") <(echo "$installed")
    return 1
  }
  while read -r file; do
    cmp -s "$1/$file" "$out/portable/Tessaron/$file" || {
      echo "$file differs from the portable zip's"
      return 1
    }
  done <<<"$expected"
}

# Runs the setup or an uninstall command line with Wine's trace of the processes it starts:
# the firewall commands are among them (Wine's netsh takes them without keeping any rule).
run_traced() {
  local log=$1
  shift
  WINEDEBUG=trace+process "$wine" "$@" >"$log.out" 2>"$log.trace"
}
# The netsh command lines a traced run started, unquoted as Windows received them.
netsh_commands() {
  python3 - "$1.trace" <<'PY'
import re, sys
for line in open(sys.argv[1], errors="replace"):
    found = re.search(r'CreateProcessInternalW app \(null\) cmdline L"(.*)"$', line.rstrip("\n"))
    if found:
        command = re.sub(r"\\(.)", r"\1", found.group(1))
        if command.lower().startswith('"c:\\windows\\system32\\netsh.exe" '):
            print(command.split(" ", 1)[1])
PY
}
rule='name="Tessaron phone gamepads"'

#### Per machine: the default for an administrator (Wine's user is one).
started=$(date +%s)
run_traced "$out/install-machine" "$setup" /S || fail "the per-machine silent install failed"
[ -d "$program_files" ] || fail "nothing in C:\\Program Files\\Tessaron"
same_as_portable "$program_files" || fail "Program Files\\Tessaron is not the portable zip's program folder"
[ -f "$machine_menu" ] || fail "no Start-menu shortcut for all users"
[ -e "$desktop" ] && fail "a desktop shortcut though its box was not ticked"
values=$(reg_values "HKLM\\$uninstall_key")
echo "$values" >"$out/uninstall-values.txt"
want=(
  "DisplayName=Tessaron"
  "DisplayVersion=$version"
  "Publisher=The Tessaron team"
  'DisplayIcon=C:\Program Files\Tessaron\tessaron.exe,0'
  'InstallLocation=C:\Program Files\Tessaron'
  'UninstallString="C:\Program Files\Tessaron\uninstall.exe" /AllUsers'
  'QuietUninstallString="C:\Program Files\Tessaron\uninstall.exe" /AllUsers /S'
  "NoModify=0x1"
  "NoRepair=0x1"
)
for line in "${want[@]}"; do
  grep -qxF "$line" <<<"$values" || fail "the uninstall entry lacks $line (it holds: $(tr '\n' ';' <<<"$values"))"
done
# EstimatedSize is in KiB: the folder's size, give or take the file system's rounding.
size=$(sed -n 's/^EstimatedSize=0x//p' <<<"$values")
folder_kib=$(du -sk "$program_files" | cut -f1)
if [ -z "$size" ]; then
  fail "the uninstall entry has no EstimatedSize"
elif [ $((16#$size)) -lt $((folder_kib * 9 / 10)) ] || [ $((16#$size)) -gt $((folder_kib * 11 / 10)) ]; then
  fail "EstimatedSize $((16#$size)) KiB is not the folder's $folder_kib KiB"
fi
netsh=$(netsh_commands "$out/install-machine")
grep -qxF "advfirewall firewall add rule $rule dir=in action=allow program=\"C:\\Program Files\\Tessaron\\tessaron.exe\" protocol=TCP localport=8732-8741 profile=private enable=yes" <<<"$netsh" ||
  fail "the installer did not add the firewall rule for the pad ports on private networks (it ran: $netsh)"
installed=$(date +%s)

# The program through its shortcut, against the demo catalog on nginx, with no outside server
# reachable and the pad server on loopback.
mkdir -p "$out/nginx"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$out/nginx/nginx.conf" <<CONF
master_process off;
worker_processes 1;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $out/nginx/access.log;
  client_body_temp_path $out/nginx/body;
  proxy_temp_path $out/nginx/proxy;
  fastcgi_temp_path $out/nginx/fastcgi;
  uwsgi_temp_path $out/nginx/uwsgi;
  scgi_temp_path $out/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $catalog; }
}
CONF
nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -g 'daemon off;' 2>>"$out/nginx/error.log" &
nginx_pid=$!
wait_for curl -sf -o /dev/null "http://127.0.0.1:$port/catalog.json" || fail "nginx did not serve the demo catalog"
dead="http://127.0.0.1:9/"
TESSARON_CATALOG="http://127.0.0.1:$port/" TESSARON_API="$dead" TESSARON_SIGNIN="http://127.0.0.1:9" \
  TESSARON_RELAY="${dead}relay?room=" TESSARON_NO_RELAY=1 TESSARON_PAD_LISTEN=127.0.0.1 \
  LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy \
  timeout 120 "$wine" start /unix "$machine_menu" >"$out/start.out" 2>&1 || fail "the shortcut did not start"
games=$(grep -c '"id"' "$catalog/catalog.json")
shows_catalog() {
  [ -s "$roaming/catalog.json" ] && [ "$(grep -c 'GET /images/[^ ]*-cover' "$out/nginx/access.log")" -ge "$games" ]
}
# Up to two minutes: Wine starts a program slowly on a busy machine.
wait_for shows_catalog || wait_for shows_catalog
cmp -s "$roaming/catalog.json" "$catalog/catalog.json" || fail "the program did not keep the catalog it was served"
[ "$(grep -c 'GET /images/[^ ]*-cover' "$out/nginx/access.log")" -ge "$games" ] ||
  fail "the program did not fetch the covers of all $games games"
head -1 "$roaming/log.txt" 2>/dev/null | grep -q "Tessaron $version for Windows" ||
  fail "the log does not begin with \"Tessaron $version for Windows\""
pid=$(program_pid)
if [ -z "$pid" ]; then
  fail "the program is not running"
else
  timeout 30 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1 || fail "the program shows no window"
fi
cp "$roaming/log.txt" "$out/program-log.txt" 2>/dev/null
# Closed as a user closes it; forced if it does not end.
"$wine" taskkill /im tessaron.exe >/dev/null 2>&1
wait_for program_ended || "$wine" taskkill /f /im tessaron.exe >/dev/null 2>&1
wait_for program_ended
ran=$(date +%s)

# The uninstall as Add/Remove Programs runs it quietly; the uninstaller copies itself away and
# returns at once, so the test waits for its work.
quiet=$(sed -n 's/^QuietUninstallString=//p' <<<"$values")
uninstaller=$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$quiet")
read -ra switches <<<"${quiet#\"$uninstaller\"}"
run_traced "$out/uninstall-machine" "$uninstaller" "${switches[@]}" || fail "the quiet uninstall failed"
wait_for gone "$program_files" || fail "the quiet uninstall left C:\\Program Files\\Tessaron: $(ls "$program_files")"
wait_for key_gone "HKLM\\$uninstall_key" || fail "the quiet uninstall left the uninstall entry"
gone "$machine_menu" || fail "the quiet uninstall left the Start-menu shortcut"
[ -s "$roaming/catalog.json" ] || fail "the uninstall removed the roaming data though not asked to"
netsh_commands "$out/uninstall-machine" | grep -qxF "advfirewall firewall delete rule $rule" ||
  fail "the uninstaller did not delete the firewall rule"
uninstalled=$(date +%s)

#### Per user, with the desktop shortcut; its uninstall removes the roaming data too.
run_traced "$out/install-user" "$setup" /S /CurrentUser /DesktopShortcut || fail "the per-user silent install failed"
same_as_portable "$user_programs" || fail "the per-user install is not the portable zip's program folder"
[ -d "$program_files" ] && fail "the per-user install wrote into Program Files"
[ -f "$user_menu" ] || fail "no Start-menu shortcut for the user"
[ -f "$desktop" ] || fail "no desktop shortcut though /DesktopShortcut asked for it"
values=$(reg_values "HKCU\\$uninstall_key")
grep -qx "DisplayVersion=$version" <<<"$values" || fail "no per-user uninstall entry under HKCU"
grep -qx 'QuietUninstallString=".*\\Programs\\Tessaron\\uninstall.exe" /CurrentUser /S' <<<"$values" ||
  fail "the per-user quiet uninstall is not the user's uninstaller: $(grep Quiet <<<"$values")"
key_gone "HKLM\\$uninstall_key" || fail "the per-user install wrote an entry under HKLM"
[ -n "$(netsh_commands "$out/install-user")" ] && fail "the per-user install ran netsh (only an administrator can add the rule)"
mkdir -p "$roaming" && echo kept >"$roaming/kept.txt"
quiet=$(sed -n 's/^QuietUninstallString=//p' <<<"$values")
uninstaller=$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$quiet")
read -ra switches <<<"${quiet#\"$uninstaller\"}"
run_traced "$out/uninstall-user" "$uninstaller" "${switches[@]}" /RemoveUserData || fail "the per-user quiet uninstall failed"
wait_for gone "$user_programs" || fail "the per-user uninstall left the program folder"
wait_for gone "$roaming" || fail "the uninstall did not remove the roaming data when asked to"
key_gone "HKCU\\$uninstall_key" || fail "the per-user uninstall left its entry"
gone "$user_menu" || fail "the per-user uninstall left the Start-menu shortcut"
gone "$desktop" || fail "the per-user uninstall left the desktop shortcut"
finished=$(date +%s)

echo "per machine: install $((installed - started)) s, program $((ran - installed)) s, uninstall $((uninstalled - ran)) s;" \
  "per user: $((finished - uninstalled)) s"
[ "$failed" -eq 0 ] && echo "Installed, ran and uninstalled the Windows setup"
exit "$failed"

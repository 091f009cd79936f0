#!/usr/bin/env bash
# tessaron.exe's resources as Explorer and Windows read them, decompiled by mingw-w64's windres:
# the version information with the project's version, the icon at every size, and the
# manifest's DPI awareness, code page, supported systems and execution level.
# Usage: resources_check.sh tessaron.exe VERSION
set -uo pipefail
exe=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
if ! x86_64-w64-mingw32-windres -i "$exe" -O rc -o "$work/resources.rc" 2>"$work/windres.err"; then
  cat "$work/windres.err"
  echo "FAILED: windres could not read the resources of $exe"
  exit 1
fi
rc="$work/resources.rc"

IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, *$minor, *$patch, *0" "$rc" || fail "FILEVERSION is not $version.0"
grep -q "PRODUCTVERSION $major, *$minor, *$patch, *0" "$rc" || fail "PRODUCTVERSION is not $version.0"
for pair in "FileVersion:$version" "ProductVersion:$version" "ProductName:Tessaron" \
  "CompanyName:The Tessaron team" "FileDescription:Tessaron game launcher" "OriginalFilename:tessaron.exe"; do
  grep -q "VALUE \"${pair%%:*}\", \"${pair#*:}\"" "$rc" || fail "the version information lacks ${pair%%:*} \"${pair#*:}\""
done
grep -q 'BLOCK "040904b0"\|BLOCK "040904B0"' "$rc" || fail "the version strings are not US English, Unicode"

# The icon group names one image per size; 256 is written as 0.
python3 - "$exe" <<'PY' || fail "the icon group does not hold the six sizes 16 to 256"
import struct, sys
# Read the PE's resource directory for RT_GROUP_ICON (14) and list its entries' widths.
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
optional = struct.unpack_from("<H", data, pe + 20)[0]
opt = pe + 24
resource_rva = struct.unpack_from("<I", data, opt + 112 + 2 * 8)[0]
table = opt + optional
def to_offset(rva):
    for i in range(sections):
        s = table + 40 * i
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
        if vaddr <= rva < vaddr + max(vsize, rsize):
            return rva - vaddr + raw
    raise SystemExit("no section for the resources")
base = to_offset(resource_rva)
def entries(offset):
    named, ids = struct.unpack_from("<HH", data, offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, offset + 16 + 8 * i)
        yield name, target
def leaf(target):
    while target & 0x80000000:
        target = next(entries(base + (target & 0x7FFFFFFF)))[1]
    rva, size = struct.unpack_from("<II", data, base + target)
    return data[to_offset(rva):to_offset(rva) + size]
groups = [t for n, t in entries(base) if n == 14]
assert groups, "no RT_GROUP_ICON"
group = leaf(groups[0])
count = struct.unpack_from("<H", group, 4)[0]
widths = sorted((group[6 + 14 * i] or 256) for i in range(count))
assert widths == [16, 32, 48, 64, 128, 256], widths
PY

# The manifest is kept as raw bytes; windres prints them as a string table of characters.
# One manifest only: a second (a toolchain's default one) would be ignored or clash.
manifest=$(python3 - "$exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"<assembly ")
end = data.find(b"</assembly>", start)
if data.count(b"<assembly ") == 1 and end > 0:
    print(data[start:end + 11].decode())
PY
)
[ -n "$manifest" ] || fail "not one manifest"
grep -q 'RT_MANIFEST\|^1 24 ' "$rc" || fail "the manifest is not resource 1 of type RT_MANIFEST"
for text in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2' \
  '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  '<requestedExecutionLevel level="asInvoker"' \
  "version=\"$version.0\""; do
  grep -qF "$text" <<<"$manifest" || fail "the manifest lacks $text"
done
[ "$failed" -eq 0 ] && echo "tessaron.exe carries its version, icon and manifest"
exit "$failed"

#!/usr/bin/env bash
# The Windows core exports exactly the libretro entry points the Linux core does (a frontend
# such as RetroArch finds them by name), and no product of the Windows build needs the
# compiler's DLLs (libgcc, libstdc++ and winpthread are linked in).
# Usage: exports_check.sh <tessaron_libretro.dll> <tessaron_libretro.so> <program.exe or .dll>...
set -euo pipefail
dll=$1 so=$2
shift 2
if [ ! -f "$so" ]; then
  echo "exports_check: no Linux core at $so (the Linux build was narrowed); skipped"
  exit 77
fi
objdump=x86_64-w64-mingw32-objdump
# The export name table: "[   0] retro_api_version" lines after its heading.
windows=$($objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {table = 1; next}
                                      table && /^[ \t]*\[/ {print $NF; next}
                                      table {table = 0}' | sort)
linux=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TtWDdBb]$/ {print $3}' | sort)
status=0
if [ -z "$windows" ]; then
  echo "exports_check: $dll exports nothing"
  status=1
elif [ "$windows" != "$linux" ]; then
  echo "exports_check: the exports differ (< Windows, > Linux):"
  diff <(echo "$windows") <(echo "$linux") || true
  status=1
fi
if echo "$windows" | grep -v '^retro_'; then
  echo "exports_check: exports beyond the libretro entry points (above)"
  status=1
fi
echo "exports_check: $(echo "$windows" | wc -l) entry points"
for product in "$dll" "$@"; do
  if $objdump -p "$product" | grep -i 'DLL Name: \(libgcc\|libstdc++\|libwinpthread\)'; then
    echo "exports_check: $(basename "$product") needs a compiler DLL (above)"
    status=1
  fi
done
exit "$status"

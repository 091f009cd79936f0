#!/usr/bin/env bash
# scripts/check-layers on small made-up trees: a clean one passes, and each kind of fault
# it exists to catch fails the check with a line naming it.
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree() {  # tree NAME FILE=INCLUDE... : a tree whose FILE includes INCLUDE ("" for none)
    local root="$work/$1"
    shift
    for entry in "$@"; do
        local file=${entry%%=*} include=${entry#*=}
        mkdir -p "$root/$(dirname "$file")"
        { echo "#pragma once"; [ -n "$include" ] && echo "#include \"$include\""; } >>"$root/$file"
    done
    echo "$root"
}

expect() {  # expect PASS|FAIL TEXT ROOT
    local want=$1 text=$2 root=$3 output status=0
    output=$("$check" "$root" 2>&1) || status=$?
    if [ "$want" = PASS ] && [ $status -ne 0 ]; then echo "expected a pass: $output"; exit 1; fi
    if [ "$want" = FAIL ] && [ $status -eq 0 ]; then echo "expected a failure ($text): $output"; exit 1; fi
    if ! grep -qF "$text" <<<"$output"; then echo "expected \"$text\" in: $output"; exit 1; fi
}

expect PASS "every include points down" \
    "$(tree clean screens/Catalog.cpp=ui/Widgets.h ui/Widgets.h=util/Files.h util/Files.h= app/Main.cpp=screens/Catalog.h)"
expect FAIL 'ui/Widgets.cpp: includes "screens/Catalog.h", but screens/ is not below ui/' \
    "$(tree upward ui/Widgets.cpp=screens/Catalog.h screens/Catalog.h=)"
expect FAIL 'catalog/Game.h: includes "account/Cards.h", but account/ is not below catalog/' \
    "$(tree upward2 catalog/Game.h=account/Cards.h account/Cards.h=)"
expect FAIL 'tools/Asm.h: includes "catalog/Zip.h", but catalog/ is not below tools/' \
    "$(tree sideways tools/Asm.h=catalog/Zip.h catalog/Zip.h=)"
expect FAIL "include circle between screens/Catalog, screens/Details" \
    "$(tree circle screens/Catalog.cpp=screens/Details.h screens/Details.h= screens/Details.cpp=screens/Catalog.h screens/Catalog.h=)"
expect FAIL "include circle between ui/A, ui/B, ui/C" \
    "$(tree ring ui/A.h=ui/B.h ui/B.h=ui/C.h ui/C.h= ui/C.cpp=ui/A.h)"
echo "check-layers: all cases behave"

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

cmakelists() {  # cmakelists NAME FOLDER TEXT...: a tree whose FOLDER/CMakeLists.txt holds the TEXT lines
    local root="$work/$1" folder=$2
    shift 2
    mkdir -p "$root/$folder"
    printf '%s\n' "$@" >>"$root/$folder/CMakeLists.txt"
    echo "$root"
}

expect() {  # expect PASS|FAIL TEXT ROOT
    local want=$1 text=$2 root=$3 output status=0
    output=$("$check" "$root" 2>&1) || status=$?
    if [ "$want" = PASS ] && [ $status -ne 0 ]; then echo "expected a pass: $output"; exit 1; fi
    if [ "$want" = FAIL ] && [ $status -eq 0 ]; then echo "expected a failure ($text): $output"; exit 1; fi
    if ! grep -qF "$text" <<<"$output"; then echo "expected \"$text\" in: $output"; exit 1; fi
}

clean=$(tree clean screens/Catalog.cpp=ui/Widgets.h ui/Widgets.h=util/Files.h util/Files.h= app/Main.cpp=screens/Catalog.h \
    server/api/Main.cpp=server/common/Http.h server/common/Http.h=util/Files.h server/Shared.h=server/relay/Rooms.h \
    server/relay/Rooms.h=)
cmakelists clean ui 'add_library(tessaron_ui STATIC Widgets.cpp)  # links down: fine' \
    'target_link_libraries(tessaron_ui PUBLIC tessaron_util SDL2::SDL2)' >/dev/null
cmakelists clean util 'add_library(tessaron_util STATIC Files.cpp)' >/dev/null
cmakelists clean server/api 'add_executable(api Main.cpp)' 'target_link_libraries(api PRIVATE common tessaron_util)' >/dev/null
cmakelists clean server/common 'add_library(common STATIC Http.cpp)' >/dev/null
expect PASS "every include and target dependency points down" "$clean"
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
# server/'s folders: common/ below relay/, signin/ and api/, which never use each other.
expect FAIL 'server/relay/Rooms.cpp: includes "server/signin/Users.h", but server/signin/ is not below server/relay/' \
    "$(tree serversideways server/relay/Rooms.cpp=server/signin/Users.h server/signin/Users.h=)"
expect FAIL 'server/common/Http.h: includes "server/api/Routes.h", but server/api/ is not below server/common/' \
    "$(tree serverup server/common/Http.h=server/api/Routes.h server/api/Routes.h=)"
# Target links and dependencies, directly and through a variable another folder sets.
root=$(cmakelists linkup core 'add_library(tessaron_core STATIC Core.cpp)' \
    'target_link_libraries(tessaron_core PUBLIC p32_console bios_image)')
cmakelists linkup console 'add_library(p32_console STATIC Cpu.cpp)' >/dev/null
cmakelists linkup bios 'add_library(bios_image STATIC Image.cpp)' >/dev/null
expect FAIL "core/CMakeLists.txt: tessaron_core depends on bios_image, but bios/ is not below core/" "$root"
root=$(cmakelists dependsup tools/asm 'add_executable(p32asm main.cpp)' 'add_dependencies(p32asm ${GENERATED})')
cmakelists dependsup games 'add_custom_target(game_assets ALL DEPENDS assets.png)' \
    'set(GENERATED game_assets PARENT_SCOPE)' >/dev/null
expect FAIL "tools/asm/CMakeLists.txt: p32asm depends on game_assets, but games/ is not below tools/" "$root"
root=$(cmakelists serverlink server/relay 'add_library(relay STATIC Relay.cpp)' 'target_link_libraries(relay PUBLIC signin)')
cmakelists serverlink server/signin 'add_library(signin STATIC Users.cpp)' >/dev/null
expect FAIL "server/relay/CMakeLists.txt: relay depends on signin, but server/signin/ is not below server/relay/" "$root"
# A known upward dependency that went away must leave the script's list too.
root=$(cmakelists knowngone core 'add_library(tessaron_core STATIC Core.cpp)')
cmakelists knowngone bios 'add_custom_target(pixon32_bios_source DEPENDS Image.cpp)' >/dev/null
expect FAIL "tessaron_core no longer depends on pixon32_bios_source" "$root"
echo "check-layers: all cases behave"

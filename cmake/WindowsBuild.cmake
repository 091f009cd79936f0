# The Windows program, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake, driven by
# scripts/build-windows). SDL2, qrcodegen, googletest and stb's headers come from the prefix the
# script builds; the BIOS and the console tools that assemble test ROMs come from the Linux
# build, as both builds carry the same console. The companion servers stay Linux programs.
list(REMOVE_ITEM TESSARON_ALL_PARTS bios games democatalog server)
# Benchmarks only on request (scripts/build-windows --bench), with google-benchmark in the prefix.
option(TESSARON_WINDOWS_BENCH "build the Windows benchmarks (google-benchmark in the prefix)" OFF)
if(TESSARON_WINDOWS_BENCH)
  set(TESSARON_HOST_ONLY_FOLDERS bench)
else()
  set(TESSARON_HOST_ONLY_FOLDERS "")
endif()
set(TESSARON_HOST_BIN "${CMAKE_SOURCE_DIR}/build/bin" CACHE PATH
    "the Linux build's bin/ folder: its p32asm and p32pack assemble ROMs, its BIOS goes beside the program")
if(NOT EXISTS ${TESSARON_HOST_BIN}/Pixon32Bios.p32)
  message(FATAL_ERROR "The Windows build needs the Linux build first (scripts/build); "
                      "TESSARON_HOST_BIN=${TESSARON_HOST_BIN} has no Pixon32Bios.p32")
endif()
set(TESSARON_CARRIED_BIOS_SOURCE ${TESSARON_HOST_BIN}/../bios/CarriedBiosImage.cpp)
set(TESSARON_CARRIED_BIOS_TARGET "")
set(PIXON32_BIOS_ROM ${CMAKE_BINARY_DIR}/bin/Pixon32Bios.p32)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${TESSARON_HOST_BIN}/Pixon32Bios.p32 ${TESSARON_WINDOWS_PREFIX}/bin/SDL2.dll
     DESTINATION ${CMAKE_BINARY_DIR}/bin)
# The BIOS is the Linux build's (copied above): this target stands for it, so what depends on
# the BIOS joins the Windows build too.
add_custom_target(pixon32_bios)
# Windows has neither Inter nor DejaVu: the program folder carries the faces Linux takes from
# the system (ui/Fonts.cpp looks there first), so both builds draw the same text.
file(COPY /usr/share/fonts/opentype/inter/Inter-Regular.otf /usr/share/fonts/opentype/inter/Inter-SemiBold.otf
          /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf DESTINATION ${CMAKE_BINARY_DIR}/bin)

include_directories(SYSTEM ${TESSARON_WINDOWS_PREFIX}/include)
# Our programs have their own main(); SDL must not rename it.
add_compile_definitions(SDL_MAIN_HANDLED WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# The C library's 64-bit file offsets, and gmtime_r and localtime_r from mingw-w64's time.h.
# mingw-w64 hides in strict standard mode.
add_compile_definitions(_FILE_OFFSET_BITS=64 _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(ZLIB_USE_STATIC_LIBS ON)

# stb's implementations, as Debian's libstb carries them on Linux.
add_library(stb STATIC ${CMAKE_SOURCE_DIR}/cmake/StbLibrary.c)
target_compile_options(stb PRIVATE -w)

# Every program ends with a failing code when it crashes, never in a dialog that waits for a
# click (and under Wine never with code 0). Executables pull the handler in by its symbol.
add_library(tessaron_crash_exit STATIC ${CMAKE_SOURCE_DIR}/platform/win32/CrashExit.cpp)
link_libraries(tessaron_crash_exit)
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-u,tessaron_crash_exit")

# Test programs run under Wine; the wrapper keeps them in the test prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/windows/wine-run)

# The suites that run under Wine (tests/windows always does).
# The other folders' suites build for Windows too (TESSARON_WINDOWS_TESTS names them) but do not
# all pass under Wine yet.
set(TESSARON_WINDOWS_TEST_FOLDERS platform console
    util catalog account
    phonepad
    CACHE STRING "test folders the Windows build runs")

# The shapes of this folder's cartridge builds, on top of p32_rom().

# demo_game(<name> TITLE text SOUNDS file.wav...)
# Builds a demo game from <name>.asm and make_assets.cpp in the calling folder: the generator
# <name>_assets draws assets/<name>.png and synthesises the SOUNDS (in that order, the sound
# numbers the game uses) into assets/, and p32_rom() packs them into <name>.p32 (version 1).
function(demo_game name)
  cmake_parse_arguments(GAME "" "TITLE" "SOUNDS" ${ARGN})
  if(NOT GAME_TITLE OR NOT GAME_SOUNDS)
    message(FATAL_ERROR "demo_game(${name}) needs TITLE and SOUNDS")
  endif()
  set(generator ${name}_assets)
  add_executable(${generator} make_assets.cpp)
  target_link_libraries(${generator} PRIVATE stb)
  set_target_properties(${generator} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  set(assets ${CMAKE_CURRENT_BINARY_DIR}/assets)
  set(texture ${assets}/${name}.png)
  list(TRANSFORM GAME_SOUNDS PREPEND ${assets}/ OUTPUT_VARIABLE sounds)
  add_custom_command(
    OUTPUT ${texture} ${sounds}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${assets}
    COMMAND ${generator} ${assets}
    DEPENDS ${generator}
    COMMENT "Drawing and synthesising ${GAME_TITLE}'s assets"
    VERBATIM)

  p32_rom(${name}
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.p32
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.asm
    TITLE "${GAME_TITLE}"
    VERSION 1
    TEXTURES ${texture}
    SOUNDS ${sounds})
endfunction()

# bios_font_cartridge(<target> <name> TITLE text)
# A test cartridge built from <name>.asm into <name>.p32 that draws with the BIOS font: it packs
# the BIOS texture as its texture 0, so it is left out when the bios folder is not in the build.
function(bios_font_cartridge target name)
  cmake_parse_arguments(ROM "" "TITLE" "" ${ARGN})
  if(NOT TARGET pixon32_bios_texture)
    message(STATUS "games/${name} needs the bios folder; skipped")
    return()
  endif()
  p32_rom(${target}
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.p32
    SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.asm
    TITLE "${ROM_TITLE}"
    VERSION 1
    TEXTURES ${PIXON32_BIOS_TEXTURE})
  add_dependencies(${target} pixon32_bios_texture)
endfunction()

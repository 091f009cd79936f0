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

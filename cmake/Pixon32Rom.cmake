# p32_rom(<target> OUTPUT <file.p32> SOURCE <main.asm> [BIOS] [TITLE text] [VERSION n] [REVISION n]
#         [TEXTURES png...] [SOUNDS wav...] [DEPENDS file...])
# Assembles SOURCE with p32asm and packs the words, textures and sounds with p32pack into OUTPUT.
# Every .asm file beside SOURCE counts as an input, so edits to included files rebuild the ROM.
# The target <target> builds the ROM; OUTPUT may then be used as a dependency elsewhere.
# Where a BIOS and a cartridge are mapped: read from the console's architecture header, their
# one home, so the build cannot place a ROM where the machine does not look.
set(p32_architecture_header ${CMAKE_CURRENT_LIST_DIR}/../console/P32Architecture.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${p32_architecture_header})
file(STRINGS ${p32_architecture_header} p32_origin_lines
     REGEX "^constexpr uint32_t (BiosStart|CartridgeStart) = 0x[0-9A-Fa-f]+;")
foreach(line IN LISTS p32_origin_lines)
  string(REGEX MATCH "(BiosStart|CartridgeStart) = (0x[0-9A-Fa-f]+)" matched "${line}")
  set(P32_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT P32_BiosStart OR NOT P32_CartridgeStart)
  message(FATAL_ERROR "no BiosStart and CartridgeStart in ${p32_architecture_header}")
endif()

function(p32_rom target)
  # A cross build assembles with the Linux build's tools (TESSARON_HOST_BIN), which it can run.
  if(CMAKE_CROSSCOMPILING)
    set(p32asm_command ${TESSARON_HOST_BIN}/p32asm)
    set(p32pack_command ${TESSARON_HOST_BIN}/p32pack)
  else()
    set(p32asm_command p32asm)
    set(p32pack_command p32pack)
  endif()
  cmake_parse_arguments(ROM "BIOS" "OUTPUT;SOURCE;TITLE;VERSION;REVISION" "TEXTURES;SOUNDS;DEPENDS" ${ARGN})
  if(NOT ROM_OUTPUT OR NOT ROM_SOURCE)
    message(FATAL_ERROR "p32_rom(${target}) needs OUTPUT and SOURCE")
  endif()
  get_filename_component(source ${ROM_SOURCE} ABSOLUTE)
  get_filename_component(source_dir ${source} DIRECTORY)
  file(GLOB_RECURSE asm_inputs CONFIGURE_DEPENDS ${source_dir}/*.asm ${CMAKE_SOURCE_DIR}/games/include/*.asm)
  set(words ${CMAKE_CURRENT_BINARY_DIR}/${target}.words)
  if(ROM_BIOS)
    set(kind --bios)
    set(origin ${P32_BiosStart})
  else()
    set(kind --cartridge)
    set(origin ${P32_CartridgeStart})
  endif()
  add_custom_command(
    OUTPUT ${words}
    COMMAND ${p32asm_command} ${source} -o ${words} --origin ${origin}
    DEPENDS ${p32asm_command} ${asm_inputs} ${ROM_DEPENDS}
    COMMENT "Assembling ${target}"
    VERBATIM)
  set(pack_args ${kind} -o ${ROM_OUTPUT} --program ${words})
  if(ROM_TITLE)
    list(APPEND pack_args --title ${ROM_TITLE})
  endif()
  if(DEFINED ROM_VERSION)
    list(APPEND pack_args --version ${ROM_VERSION})
  endif()
  if(DEFINED ROM_REVISION)
    list(APPEND pack_args --revision ${ROM_REVISION})
  endif()
  foreach(texture ${ROM_TEXTURES})
    list(APPEND pack_args --texture ${texture})
  endforeach()
  foreach(sound ${ROM_SOUNDS})
    list(APPEND pack_args --sound ${sound})
  endforeach()
  add_custom_command(
    OUTPUT ${ROM_OUTPUT}
    COMMAND ${p32pack_command} ${pack_args}
    DEPENDS ${p32pack_command} ${words} ${ROM_TEXTURES} ${ROM_SOUNDS}
    COMMENT "Packing ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ROM_OUTPUT})
endfunction()

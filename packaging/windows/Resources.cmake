# tessaron.exe's resources, compiled by mingw-w64's windres and linked in as an object: the icon
# (the same drawing as the Linux icons, written as an .ico by packaging/MakeIcon.cpp built for
# this machine), the manifest and the version information, whose version is the project's.
# Included from app/ for the Windows build.
set(windows_dir ${CMAKE_SOURCE_DIR}/packaging/windows)
set(resource_dir ${CMAKE_BINARY_DIR}/packaging/windows)

# The icon tool runs here, so it is built with the machine's own compiler and Debian's stb.
find_program(TESSARON_HOST_CXX NAMES c++ g++ REQUIRED)
set(icon_tool ${resource_dir}/tessaron_icon)
add_custom_command(OUTPUT ${icon_tool}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${resource_dir}
                   COMMAND ${TESSARON_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror
                           ${CMAKE_SOURCE_DIR}/packaging/MakeIcon.cpp -lstb -o ${icon_tool}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/MakeIcon.cpp
                   COMMENT "Building the icon tool for this machine"
                   VERBATIM)

# Windows wants four numbers where the project has three.
set(TESSARON_FILE_VERSION ${PROJECT_VERSION}.0)
string(REPLACE "." "," TESSARON_FILE_VERSION_COMMAS ${TESSARON_FILE_VERSION})
set(TESSARON_ICO ${resource_dir}/tessaron.ico)
set(TESSARON_MANIFEST ${resource_dir}/tessaron.manifest)
configure_file(${windows_dir}/tessaron.manifest.in ${TESSARON_MANIFEST} @ONLY)
configure_file(${windows_dir}/tessaron.rc.in ${resource_dir}/tessaron.rc @ONLY)

add_custom_command(OUTPUT ${TESSARON_ICO}
                   COMMAND ${icon_tool} ico ${TESSARON_ICO}
                   DEPENDS ${icon_tool}
                   COMMENT "Drawing the Windows icon"
                   VERBATIM)
# windres runs the C preprocessor for winver.h's names; the cross compiler is the one that
# knows where mingw-w64's headers are.
set(resource_object ${resource_dir}/tessaron_resources.o)
add_custom_command(OUTPUT ${resource_object}
                   COMMAND ${CMAKE_RC_COMPILER} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E
                           --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED -O coff
                           -i ${resource_dir}/tessaron.rc -o ${resource_object}
                   DEPENDS ${resource_dir}/tessaron.rc ${TESSARON_ICO} ${TESSARON_MANIFEST}
                   COMMENT "Compiling tessaron.exe's resources"
                   VERBATIM)
target_sources(tessaron PRIVATE ${resource_object})

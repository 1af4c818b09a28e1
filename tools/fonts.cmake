# The stroked fonts and the console font, turned into C++ tables at build time
# so that the program reads no font file when it runs.
#
# Font ids: 1 Triplex, 2 Small, 3 SansSerif, 4 Gothic (the order of the
# tables below is the order of the ids).

include_guard(GLOBAL)

# blixo_stroke_fonts(TARGET): the Hershey fonts the game draws with.
# blixo_console_font(TARGET): the 8 x 16 console font hosts draw text with.
# Each adds the generated tables to TARGET's sources.

set(BLIXO_HERSHEY_DIR /usr/share/hershey-fonts CACHE PATH
    "Folder of the Hershey .jhf files (Debian package hershey-fonts-data)")
set(BLIXO_CONSOLE_FONT /usr/share/consolefonts/Lat15-VGA16.psf.gz CACHE FILEPATH
    "8 x 16 PSF console font (Debian package console-setup-linux)")
# Cross builds (the browser): the generators cannot run for the target, so
# the tables a native build made are taken as they are.
if(CMAKE_CROSSCOMPILING)
  set(BLIXO_HOST_GENERATED "" CACHE PATH "generated/fonts folder of a native build")
endif()

# A native build's table file into TARGET, for cross builds.
function(_blixo_prebuilt_table target file)
  if(NOT BLIXO_HOST_GENERATED OR NOT EXISTS ${BLIXO_HOST_GENERATED}/${file})
    message(FATAL_ERROR "Cross build: build natively first and set BLIXO_HOST_GENERATED "
                        "to its generated/fonts folder (now '${BLIXO_HOST_GENERATED}')")
  endif()
  target_sources(${target} PRIVATE ${BLIXO_HOST_GENERATED}/${file})
  target_include_directories(${target} PRIVATE ${BLIXO_HOST_GENERATED})
endfunction()

# Native builds: TOOL writes STEM.h and STEM.cpp from the DATA files
# (TOOL STEM.h STEM.cpp ARGS...), and TARGET compiles them.
function(_blixo_generated_table target stem tool comment)
  cmake_parse_arguments(PARSE_ARGV 4 table "" "" "ARGS;DATA")
  set(gen ${CMAKE_BINARY_DIR}/generated/fonts)
  file(MAKE_DIRECTORY ${gen})
  add_custom_command(
    OUTPUT ${gen}/${stem}.h ${gen}/${stem}.cpp
    COMMAND ${tool} ${gen}/${stem}.h ${gen}/${stem}.cpp ${table_ARGS}
    DEPENDS ${tool} ${table_DATA}
    COMMENT "${comment}"
    VERBATIM)
  target_sources(${target} PRIVATE ${gen}/${stem}.h ${gen}/${stem}.cpp)
  target_include_directories(${target} PRIVATE ${gen})
endfunction()

function(blixo_stroke_fonts target)
  if(CMAKE_CROSSCOMPILING)
    _blixo_prebuilt_table(${target} stroke_fonts.cpp)
    return()
  endif()
  set(fonts
      Triplex=rowmant.jhf
      Small=futural.jhf
      SansSerif=futuram.jhf
      Gothic=gothiceng.jhf)
  set(args)
  set(files)
  foreach(entry ${fonts})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 name)
    list(GET pair 1 file)
    set(path ${BLIXO_HERSHEY_DIR}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "Missing ${path}: install the Debian package hershey-fonts-data")
    endif()
    list(APPEND args ${name}=${path})
    list(APPEND files ${path})
  endforeach()
  add_executable(hershey2cpp ${CMAKE_SOURCE_DIR}/tools/hershey2cpp.cpp)
  target_compile_options(hershey2cpp PRIVATE ${BLIXO_WARNINGS})
  _blixo_generated_table(${target} stroke_fonts hershey2cpp "Building the stroked fonts from the Hershey data"
                         ARGS ${args} DATA ${files})
endfunction()

function(blixo_console_font target)
  if(CMAKE_CROSSCOMPILING)
    _blixo_prebuilt_table(${target} console_font.cpp)
    return()
  endif()
  if(NOT EXISTS ${BLIXO_CONSOLE_FONT})
    message(FATAL_ERROR "Missing ${BLIXO_CONSOLE_FONT}: install the Debian package console-setup-linux")
  endif()
  find_package(ZLIB REQUIRED)
  add_executable(psf2cpp ${CMAKE_SOURCE_DIR}/tools/psf2cpp.cpp)
  target_compile_options(psf2cpp PRIVATE ${BLIXO_WARNINGS})
  target_link_libraries(psf2cpp PRIVATE ZLIB::ZLIB)
  _blixo_generated_table(${target} console_font psf2cpp "Building the console font"
                         ARGS ${BLIXO_CONSOLE_FONT} DATA ${BLIXO_CONSOLE_FONT})
endfunction()

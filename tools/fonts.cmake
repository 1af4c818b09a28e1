# The stroked fonts and the console font, turned into C++ tables at build time
# so that the program reads no font file when it runs.
#
# Font ids: 1 Triplex, 2 Small, 3 SansSerif, 4 Gothic (the order of the
# tables below is the order of the ids).

# --- Cross builds (the browser): the generators cannot run for the target, so
# the tables a native build made are taken as they are.
if(CMAKE_CROSSCOMPILING)
  set(BLIXO_HOST_GENERATED "" CACHE PATH "generated/fonts folder of a native build")
  file(GLOB _blixo_host_fonts ${BLIXO_HOST_GENERATED}/*.cpp)
  if(NOT BLIXO_HOST_GENERATED OR NOT _blixo_host_fonts)
    message(FATAL_ERROR "Cross build: build natively first and set BLIXO_HOST_GENERATED "
                        "to its generated/fonts folder (now '${BLIXO_HOST_GENERATED}')")
  endif()
  target_sources(blixo_platform PRIVATE ${_blixo_host_fonts})
  target_include_directories(blixo_platform PRIVATE ${BLIXO_HOST_GENERATED})
  return()
endif()
# --- end of cross builds

set(BLIXO_HERSHEY_DIR /usr/share/hershey-fonts CACHE PATH
    "Folder of the Hershey .jhf files (Debian package hershey-fonts-data)")
set(BLIXO_CONSOLE_FONT /usr/share/consolefonts/Lat15-VGA16.psf.gz CACHE FILEPATH
    "8 x 16 PSF console font (Debian package console-setup-linux)")

set(_blixo_stroke_fonts
    Triplex=rowmant.jhf
    Small=futural.jhf
    SansSerif=futuram.jhf
    Gothic=gothiceng.jhf)

set(_blixo_jhf_args)
set(_blixo_jhf_files)
foreach(entry ${_blixo_stroke_fonts})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 file)
  set(path ${BLIXO_HERSHEY_DIR}/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "Missing ${path}: install the Debian package hershey-fonts-data")
  endif()
  list(APPEND _blixo_jhf_args ${name}=${path})
  list(APPEND _blixo_jhf_files ${path})
endforeach()
if(NOT EXISTS ${BLIXO_CONSOLE_FONT})
  message(FATAL_ERROR "Missing ${BLIXO_CONSOLE_FONT}: install the Debian package console-setup-linux")
endif()

find_package(ZLIB REQUIRED)

add_executable(hershey2cpp ${CMAKE_SOURCE_DIR}/tools/hershey2cpp.cpp)
target_compile_options(hershey2cpp PRIVATE ${BLIXO_WARNINGS})
add_executable(psf2cpp ${CMAKE_SOURCE_DIR}/tools/psf2cpp.cpp)
target_compile_options(psf2cpp PRIVATE ${BLIXO_WARNINGS})
target_link_libraries(psf2cpp PRIVATE ZLIB::ZLIB)

set(_blixo_gen ${CMAKE_BINARY_DIR}/generated/fonts)
file(MAKE_DIRECTORY ${_blixo_gen})

add_custom_command(
  OUTPUT ${_blixo_gen}/stroke_fonts.h ${_blixo_gen}/stroke_fonts.cpp
  COMMAND hershey2cpp ${_blixo_gen}/stroke_fonts.h ${_blixo_gen}/stroke_fonts.cpp ${_blixo_jhf_args}
  DEPENDS hershey2cpp ${_blixo_jhf_files}
  COMMENT "Building the stroked fonts from the Hershey data"
  VERBATIM)

add_custom_command(
  OUTPUT ${_blixo_gen}/console_font.h ${_blixo_gen}/console_font.cpp
  COMMAND psf2cpp ${_blixo_gen}/console_font.h ${_blixo_gen}/console_font.cpp ${BLIXO_CONSOLE_FONT}
  DEPENDS psf2cpp ${BLIXO_CONSOLE_FONT}
  COMMENT "Building the console font"
  VERBATIM)

target_sources(blixo_platform PRIVATE
  ${_blixo_gen}/stroke_fonts.h ${_blixo_gen}/stroke_fonts.cpp
  ${_blixo_gen}/console_font.h ${_blixo_gen}/console_font.cpp)
target_include_directories(blixo_platform PRIVATE ${_blixo_gen})

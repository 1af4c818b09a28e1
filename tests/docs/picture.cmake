# The README's picture is what docs/picture.script makes: the script run
# again must give the same PNG, byte for byte. After a change of the game's
# picture: cd docs && ../build/blixo --headless=picture.script, and look at it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${BLIXO} --headless=${SOURCE}/docs/picture.script
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "docs/picture.script: exit code ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/blixo.png ${SOURCE}/docs/blixo.png RESULT_VARIABLE diff)
if(diff)
  message(FATAL_ERROR "docs/blixo.png is not what docs/picture.script makes now (see ${WORK}/blixo.png)")
endif()

# Runs one headless script and compares what it produced with the expected
# files. A first line "# args: --seed=1 25" gives the run its seed and
# parameters (the program reads it, as it does for a recording); a line
# "# exit: 0" the exit code the run must end with (0 if none).
# Every file in expected/<name>/ must be produced, byte for byte equal.
#
# After an intended change of what the game shows, the expected files are
# written anew from the runs:
#   BLIXO_REWRITE_FIXTURES=1 ctest --test-dir build -R '^script_'
# (a fixture with no expected files yet gets every file its run writes);
# then look at the difference (git diff) before committing it.
file(READ ${SCRIPT} text)
get_filename_component(stem ${SCRIPT} NAME_WE)
set(want_exit 0)
if(text MATCHES "# exit: *([0-9]+)")
  set(want_exit ${CMAKE_MATCH_1})
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${BLIXO} --headless=${SCRIPT} --sound-log=sound.log
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc STREQUAL "${want_exit}")
  message(FATAL_ERROR "${stem}: exit code ${rc}, expected ${want_exit}")
endif()
file(GLOB wanted RELATIVE ${EXPECTED}/${stem} ${EXPECTED}/${stem}/*)
if(DEFINED ENV{BLIXO_REWRITE_FIXTURES} AND NOT "$ENV{BLIXO_REWRITE_FIXTURES}" STREQUAL "" AND want_exit STREQUAL "0")
  if(NOT wanted)
    file(GLOB wanted RELATIVE ${WORK} ${WORK}/*)
    file(MAKE_DIRECTORY ${EXPECTED}/${stem})
  endif()
  foreach(f ${wanted})
    if(NOT EXISTS ${WORK}/${f})
      message(FATAL_ERROR "${stem}: the run did not write ${f}")
    endif()
    file(COPY_FILE ${WORK}/${f} ${EXPECTED}/${stem}/${f} ONLY_IF_DIFFERENT)
  endforeach()
  message(STATUS "${stem}: expected files written anew: ${wanted}")
  return()
endif()
if(NOT wanted AND want_exit STREQUAL "0")
  message(FATAL_ERROR "${stem}: no expected files in ${EXPECTED}/${stem}")
endif()
foreach(f ${wanted})
  if(NOT EXISTS ${WORK}/${f})
    message(FATAL_ERROR "${stem}: the run did not write ${f}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${f} ${EXPECTED}/${stem}/${f} RESULT_VARIABLE diff)
  if(diff)
    message(FATAL_ERROR "${stem}: ${f} differs from the expected file (see ${WORK}/${f})")
  endif()
endforeach()

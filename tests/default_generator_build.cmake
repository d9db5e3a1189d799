# Configures a fresh tree with CMake's default generator and builds the contexts that embed the
# page, so a generator that sees custom-command outputs only in their own directory (Makefiles)
# cannot lose the page build again. Run with -DSOURCE_DIR=... -DWORK_DIR=... -DTARGETS="a;b".
# The page is not rebuilt (LARKSPIN_BUILD_PAGE=OFF embeds dist/ as it is): the dependency between
# the page target and the contexts is the same either way, and a second Vite run would rewrite the
# dist/ that other tests serve.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DCMAKE_BUILD_TYPE=Debug
          -DLARKSPIN_BUILD_PAGE=OFF -DCMAKE_OPTIMIZE_DEPENDENCIES=ON
  RESULT_VARIABLE configured TIMEOUT 240)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configure with the default generator failed: ${configured}")
endif()
# CMAKE_OPTIMIZE_DEPENDENCIES drops the order between static libraries, so only the generator,
# the page target and the embedded contexts are built, not the whole shell core
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target ${TARGETS} --parallel 2
  RESULT_VARIABLE built TIMEOUT 480)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "build with the default generator failed: ${built}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# The compiled-in context is remade whenever a file that the embedding step reads changes: the
# signing key (config/updater.pub), a page file, a file added to the page build. Builds only the
# context of a copy of the tree (no page build, no GUI) with each generator in GENERATORS.
# Run with -DSOURCE_DIR=... -DWORK_DIR=... "-DGENERATORS=Ninja;Unix Makefiles".
set(tree ${WORK_DIR}/src)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${tree})
foreach(part CMakeLists.txt tools shell src shared config icons)
  file(COPY ${SOURCE_DIR}/${part} DESTINATION ${tree})
endforeach()
# a small page in place of the real build output
file(COPY ${SOURCE_DIR}/tests/fixtures/probe-page/ DESTINATION ${tree}/dist)
set(out_name generated/larkspin_context.cpp)

function(build_context dir)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target larkspin_context --parallel 2
                  RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 300)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "building the context failed: ${built}\n${log}")
  endif()
  set(build_log "${log}" PARENT_SCOPE)
endfunction()

# Builds again after `what` was changed and fails unless the generated source changed.
function(expect_remade dir what)
  file(SHA256 ${dir}/${out_name} before)
  build_context(${dir})
  file(SHA256 ${dir}/${out_name} after)
  if(before STREQUAL after)
    message(FATAL_ERROR "${generator}: the context was not remade after ${what}")
  endif()
endfunction()

set(round 0)
foreach(generator IN LISTS GENERATORS)
  math(EXPR round "${round} + 1")
  set(dir ${WORK_DIR}/build-${round})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${dir} -G ${generator} -DCMAKE_BUILD_TYPE=Debug
            -DLARKSPIN_BUILD_GUI=OFF -DLARKSPIN_BUILD_TESTS=OFF -DLARKSPIN_BUILD_PAGE=OFF
            -DCMAKE_OPTIMIZE_DEPENDENCIES=ON
    RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 240)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "${generator}: configure failed: ${configured}\n${log}")
  endif()
  build_context(${dir})
  # nothing changed: nothing is remade
  build_context(${dir})
  if(build_log MATCHES "Embedding the page")
    message(FATAL_ERROR "${generator}: the context was remade with nothing changed\n${build_log}")
  endif()

  file(READ ${tree}/config/updater.pub key)
  file(WRITE ${tree}/config/updater.pub "untrusted comment: rotated key ${round}\n${key}")
  expect_remade(${dir} "a new signing key")
  file(APPEND ${tree}/dist/index.html "<!-- ${round} -->\n")
  expect_remade(${dir} "a changed page file")
  file(WRITE ${tree}/dist/assets/added-${round}.css "body{}\n")
  expect_remade(${dir} "a file added to the page build")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

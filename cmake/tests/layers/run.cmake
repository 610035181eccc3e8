# Configures the fixture three ways: a downward link passes, an upward link and
# a library in no layer fail with their messages.
function(configure name expect_ok expect_text)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${dir} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${err}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure succeeded but should have failed")
  endif()
  if(expect_text AND NOT err MATCHES "${expect_text}")
    message(FATAL_ERROR "${name}: expected '${expect_text}' in:\n${err}")
  endif()
endfunction()

configure(downward TRUE "")
configure(upward FALSE "low \\(facilities\\) links high \\(domain\\), a higher layer" -DUPWARD=ON)
configure(undeclared FALSE "library 'stray' is in no layer" -DUNDECLARED=ON)

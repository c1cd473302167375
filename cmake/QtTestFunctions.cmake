# add_qt_test_functions(TARGET [TIMEOUT seconds] [ENVIRONMENT VAR=value ...])
#
# Registers each test function of a Qt Test program as its own ctest test, named
# TARGET.function, so that a failure names its function and one function can be run
# alone (ctest -R). After every build of TARGET the program is asked for its functions
# (-functions) and the list goes to a file that ctest reads, so that a function added
# or removed shows in ctest with the next build, without configuring again. The tests
# and the listing run on the offscreen platform: no display is needed.
#
# The build step runs this file again in script mode (cmake -P).

if(CMAKE_SCRIPT_MODE_FILE)
  # The build step, with QT_TEST_EXECUTABLE and QT_TEST_LIST from add_qt_test_functions.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${QT_TEST_EXECUTABLE} -functions
    RESULT_VARIABLE result
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${QT_TEST_EXECUTABLE} -functions failed (${result}):\n${listing}${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(functions "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      list(APPEND functions "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT functions)
    # An empty list would pass in ctest as no test at all.
    message(FATAL_ERROR "${QT_TEST_EXECUTABLE} -functions listed no test function:\n${listing}${errors}")
  endif()
  file(WRITE "${QT_TEST_LIST}"
    "set(qt_test_executable [==[${QT_TEST_EXECUTABLE}]==])\n"
    "set(qt_test_functions [==[${functions}]==])\n")
  return()
endif()

set(_QT_TEST_FUNCTIONS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(add_qt_test_functions target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_qt_test_functions: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(properties "ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen")
  foreach(variable IN LISTS arg_ENVIRONMENT)
    string(APPEND properties ";${variable}")
  endforeach()
  string(APPEND properties "]==]")
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()

  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_functions.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "QT_TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "QT_TEST_LIST=${list_file}"
            -P "${_QT_TEST_FUNCTIONS_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # Read by ctest. Before the first build there is no list: one test that fails says so.
  file(WRITE "${include_file}"
    "if(EXISTS [==[${list_file}]==])\n"
    "  include([==[${list_file}]==])\n"
    "  foreach(function IN LISTS qt_test_functions)\n"
    "    add_test(\"${target}.\${function}\" \"\${qt_test_executable}\" \${function})\n"
    "    set_tests_properties(\"${target}.\${function}\" PROPERTIES ${properties})\n"
    "  endforeach()\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One ctest entry per test function of a Qt Test program, so that a failure names
# its function and one function can be run alone (ctest -R). The functions are
# listed by the program itself (-functions) after every build, so a new function
# cannot be left out of the suite.
#
# Included from CMake: qt_test_discover_functions(<target> [PREFIX <p>] [TIMEOUT <s>]
# [ENVIRONMENT <VAR=value>...]). Run as a script (cmake -P) after the build: writes
# the add_test calls of every function the program lists.

if(CMAKE_SCRIPT_MODE_FILE)
  # The environment comes as one argument, its assignments joined by "|".
  string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} "${TEST_EXECUTABLE}" -functions
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} -functions failed (${result}):\n${output}${errors}")
  endif()

  set(content "")
  set(count 0)
  string(REPLACE "\n" ";" lines "${output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      set(name "${TEST_PREFIX}${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[${CMAKE_MATCH_1}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==]"
        " TIMEOUT ${TEST_TIMEOUT})\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} -functions listed no test function:\n${output}")
  endif()
  file(WRITE "${CTEST_FILE}" "${content}")
  return()
endif()

function(qt_test_discover_functions target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_functions.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>" "-DTEST_PREFIX=${arg_PREFIX}"
            "-DTEST_ENVIRONMENT=${environment}" "-DTEST_TIMEOUT=${arg_TIMEOUT}" "-DCTEST_FILE=${ctest_file}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)

  # Read by ctest, not by CMake: the list exists only once the program is built.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Run after a test executable links (cmake -P, from virel_add_test_executable): lists the
# executable's tests (those of TEST_FILTER when it is set) and writes OUTPUT, a ctest file with one
# test for each GoogleTest suite that runs that suite's tests in one process. Most tests take less
# than the start of their process (the engine's start-up, a device, a data folder), so a process a
# suite saves that start for all the suite's tests but one; ctest still runs the suites side by
# side, and a failing suite's output names its failing tests. SETTINGS is the file that sets
# TIMEOUT, WORKING_DIRECTORY and PROPERTIES (further ctest property and value pairs) for every
# suite.
#   cmake -D TEST_EXECUTABLE=<file> -D OUTPUT=<file> -D SETTINGS=<file> [-D TEST_FILTER=<filter>]
#         -P VirelAddTestGroups.cmake
include(${SETTINGS})
set(_filter "")
if(TEST_FILTER)
  set(_filter "--gtest_filter=${TEST_FILTER}")
endif()
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests ${_filter}
                WORKING_DIRECTORY ${WORKING_DIRECTORY} TIMEOUT 60
                OUTPUT_VARIABLE _listed ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${_status}):\n${_listed}\n${_errors}")
endif()

# Each suite's line ("Suite." or "Prefix/Suite/0.", a comment after two spaces for typed suites),
# then its tests' lines, indented by two spaces (a comment after two more for parameters).
# The comments go first: a value printed there may hold brackets or semicolons, which a CMake
# list does not split round.
string(REGEX REPLACE "  # [^\n]*" "" _listed "${_listed}")
string(REPLACE ";" "\\;" _listed "${_listed}")
string(REPLACE "\n" ";" _lines "${_listed}")
set(_suites "")
set(_suite "")
set(_listed_tests 0)
set(_grouped_tests 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^  ")
    math(EXPR _listed_tests "${_listed_tests} + 1")
  endif()
  if(_line MATCHES "^([^ #][^ ]*)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ ]+)$" AND NOT _suite STREQUAL "")
    set(_test "${CMAKE_MATCH_1}")
    math(EXPR _grouped_tests "${_grouped_tests} + 1")
    # GoogleTest runs no disabled test unless told to; neither does the suite's run.
    if(_suite MATCHES "(^|/)DISABLED_" OR _test MATCHES "^DISABLED_")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    if(NOT DEFINED _tests_${_key})
      list(APPEND _suites "${_suite}")
      set(_tests_${_key} "")
    endif()
    list(APPEND _tests_${_key} "${_suite}.${_test}")
  endif()
endforeach()

# A line read wrongly would leave its test out of every suite's run, unseen.
if(NOT _listed_tests EQUAL _grouped_tests)
  message(FATAL_ERROR "${TEST_EXECUTABLE} listed ${_listed_tests} tests, of which ${_grouped_tests} were read:\n${_listed}")
endif()

set(_content "")
foreach(_suite IN LISTS _suites)
  string(MAKE_C_IDENTIFIER "${_suite}" _key)
  list(JOIN _tests_${_key} ":" _names)
  string(APPEND _content "add_test([==[${_suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_names}]==])\n"
                         "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
                         " TIMEOUT ${TIMEOUT}")
  set(_value OFF)
  foreach(_word IN LISTS PROPERTIES)
    if(_value)
      string(APPEND _content " [==[${_word}]==]")
      set(_value OFF)
    else()
      string(APPEND _content " ${_word}")
      set(_value ON)
    endif()
  endforeach()
  string(APPEND _content ")\n")
endforeach()
file(WRITE "${OUTPUT}" "${_content}")

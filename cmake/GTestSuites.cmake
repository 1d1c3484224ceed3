# One CTest entry per GoogleTest suite, rather than one per test as gtest_discover_tests makes.
#
# Each entry runs the test program once with --gtest_filter=<Suite>.*, so a suite's tests share
# one process: with sanitizers, starting the program costs far more than most tests do. CTest
# still names the suite, and its output on failure carries GoogleTest's own lines naming each
# failed test ("[  FAILED  ] Suite.Test").
#
# Like gtest_discover_tests in PRE_TEST mode, the suites are listed when ctest starts (the program
# is run with --gtest_list_tests, again only after it was rebuilt), so the build never runs it.
#
#   zoka_gtest_suites(<target>
#     [PROPERTIES <name> <value>...]   test properties of every entry (ENVIRONMENT, LABELS, ...)
#     [SLOW <suite>...]                suites that take far longer than their number of tests says
#     [DISCOVERY_TIMEOUT <seconds>])
#
# Entries are named <target>.<Suite>. Each entry's COST is its number of tests, more for a SLOW
# suite, so the longest suites start first on a fresh machine, before CTest has measured any (a
# long suite started last would otherwise run alone at the end). An entry whose tests all skipped
# is reported as skipped; one with any passed or failed test is not.
set(_ZOKA_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake)

function(zoka_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT" "PROPERTIES;SLOW")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zoka_gtest_suites: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  # A sanitizer build's test program starts once per suite, and a position-independent one spends
  # a good part of its start applying its relocations: linked at a fixed address it has none.
  if(ZOKA_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(tests_file "${base}_tests.cmake")
  # The arguments reach the script as CMake list text inside bracket arguments.
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${_ZOKA_GTEST_SUITES_SCRIPT}\")\n"
    "    include(\"${_ZOKA_GTEST_SUITES_SCRIPT}\")\n"
    "    zoka_gtest_suites_write(\n"
    "      [==[${target}]==]\n"
    "      [==[$<TARGET_FILE:${target}>]==]\n"
    "      [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      [==[${arg_DISCOVERY_TIMEOUT}]==]\n"
    "      [==[${tests_file}]==]\n"
    "      [==[${arg_SLOW}]==]\n"
    "      [==[${arg_PROPERTIES}]==])\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

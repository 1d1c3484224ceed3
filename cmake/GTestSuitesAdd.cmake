# Writes the CTest entries of one test program, one per GoogleTest suite (see GTestSuites.cmake).
# Included by the ctest include file that zoka_gtest_suites generates, when ctest starts; the
# functions keep this file's policies, whatever the including file has set.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# An argument for the written script: bracket-quoted unless it is a plain word.
function(_zoka_gtest_arg out value)
  if(value MATCHES "^[-./:a-zA-Z0-9_]+$")
    set(${out} "${value}" PARENT_SCOPE)
  else()
    set(eq "=")
    while(value MATCHES "]${eq}]")
      string(APPEND eq "=")
    endwhile()
    set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
  endif()
endfunction()

function(zoka_gtest_suites_write target exe workdir timeout tests_file slow properties)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}" TIMEOUT ${timeout}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${exe} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
  endif()

  # Suites in the program's order, with their tests.
  set(suites "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
      continue()
    endif()
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^  +(.+)$")
      list(APPEND "tests_${suite_id}" "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(.+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      # A suite's name may hold '/', which no variable name should.
      string(MAKE_C_IDENTIFIER "${suite}" suite_id)
      list(APPEND suites "${suite}")
      set("tests_${suite_id}" "")
    endif()
  endforeach()

  # What GoogleTest prints last when every test it ran was skipped, and nothing after it.
  string(CONCAT skipped_regex
    "\\[  PASSED  \\] 0 tests\\.\n"
    "\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n"
    "(\\[  SKIPPED \\] [^\n]*\n)*$")
  _zoka_gtest_arg(skipped_arg "${skipped_regex}")
  set(property_args "")
  foreach(p IN LISTS properties)
    _zoka_gtest_arg(a "${p}")
    string(APPEND property_args " ${a}")
  endforeach()
  _zoka_gtest_arg(exe_arg "${exe}")
  _zoka_gtest_arg(workdir_arg "${workdir}")

  # A suite named slow that the program no longer has is a stale name: its cost would silently
  # go to nothing.
  foreach(name IN LISTS slow)
    if(NOT name IN_LIST suites)
      message(FATAL_ERROR "${target}: SLOW names '${name}', which is not a suite of ${exe}")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" suite_id)
    list(LENGTH "tests_${suite_id}" cost)
    if(suite IN_LIST slow)
      math(EXPR cost "${cost} + 1000")
    endif()
    _zoka_gtest_arg(name_arg "${target}.${suite}")
    _zoka_gtest_arg(filter_arg "--gtest_filter=${suite}.*")
    string(APPEND script
      "add_test(${name_arg} ${exe_arg} ${filter_arg})\n"
      "set_tests_properties(${name_arg} PROPERTIES WORKING_DIRECTORY ${workdir_arg}"
      " SKIP_REGULAR_EXPRESSION ${skipped_arg} COST ${cost}${property_args})\n")
  endforeach()
  file(WRITE "${tests_file}" "${script}")
endfunction()

cmake_policy(POP)

# Registers the tests of one GoogleTest program with CTest (cmake -P; run by
# kq_add_gtest's build step after the program is linked). Starting a test
# program costs far more than most of its tests (a client program loads the
# web engine and opens an application; a sanitizer program pays its own start
# and leak scan), so the short tests run together:
# - a test whose recorded time (TIMES: name, runs, seconds) is LONG seconds
#   or more, a disabled test, and a test whose name matches ALONE keep a
#   CTest test of their own, under their own name;
# - the others are packed, in the program's order and whole suites where
#   they fit, into groups of at most BUDGET recorded seconds (a test with no
#   recorded time counts UNKNOWN seconds), each run by one process with
#   --gtest_filter. A group that is exactly one suite's short tests is named
#   after the suite, any other after its first test and the number of the
#   others ("Suite.First+4").
# A group's process ends itself when one of its tests hangs, after printing
# that test's name and stack (HangReport.h); its CTest time-out, and that of
# a test of its own, is a backstop that grows with its recorded time.
# Input: PARAMS, a file that sets PROGRAM, NAME, WORKDIR, OUT, TIMES, LABELS,
# SLOW, ALONE, ENVIRONMENT, TIMEOUT (of a test of its own). Output: OUT, a
# CTest script that adds the tests and sets ${NAME}_TESTS to their names
# (for the include files of folders that set more properties).
include(${PARAMS})
set(LONG 10)
set(BUDGET 20)
set(UNKNOWN 1)

execute_process(COMMAND ${PROGRAM} --gtest_list_tests WORKING_DIRECTORY ${WORKDIR} TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Recorded times; a name may hold spaces, the last two fields never do.
set(known "")
if(EXISTS ${TIMES})
  file(STRINGS ${TIMES} time_lines)
  foreach(line IN LISTS time_lines)
    if(line MATCHES "^(.+) [0-9]+ ([0-9.eE+-]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set(time_${key} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

# Milliseconds, so that sums stay integers.
function(recorded_ms test out)
  string(MAKE_C_IDENTIFIER "${test}" key)
  set(ms 0)
  if(NOT DEFINED time_${key})
    math(EXPR ms "${UNKNOWN} * 1000")
  elseif(time_${key} MATCHES "^([0-9]+)([.]([0-9]*))?$")
    set(whole "${CMAKE_MATCH_1}")
    set(fraction "${CMAKE_MATCH_3}000")
    string(SUBSTRING "${fraction}" 0 3 fraction)
    string(REGEX REPLACE "^0+([0-9])" "\\1" fraction "${fraction}")
    math(EXPR ms "${whole} * 1000 + ${fraction}")
  endif()
  set(${out} ${ms} PARENT_SCOPE)
endfunction()

# The listing: "Suite." (maybe "  # TypeParam = ...") then "  Test" lines
# (maybe "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  *#.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ].*)$")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${PROGRAM} listed a test outside a suite: ${line}")
    endif()
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    list(APPEND tests_${suite_key} "${suite}.${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ].*)[.]$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  endif()
endforeach()

set(script "set(${NAME}_TESTS \"\")\n")

function(labels_of members out)
  set(labels "${LABELS}")
  if(NOT SLOW STREQUAL "")
    foreach(test IN LISTS members)
      if(test MATCHES "${SLOW}")
        list(APPEND labels slow)
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# add_test and its properties. A group is skipped only when all its tests
# were (gtest then passed none, and lists only skipped ones at the end):
# CTest takes a match of the skip expression over a failure's exit code.
function(register name members timeout)
  list(JOIN members ":" filter)
  labels_of("${members}" labels)
  list(LENGTH members count)
  if(count EQUAL 1)
    set(skip "\\[  SKIPPED \\]")
  else()
    set(skip "\\[  PASSED  \\] 0 tests\\.\n(\\[  SKIPPED \\][^\n]*\n)*$")
  endif()
  string(APPEND script
         "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
         " SKIP_REGULAR_EXPRESSION [==[${skip}]==] TIMEOUT ${timeout}"
         # The hang report's last look comes before the time-out (HangReport.h);
         # a property apart from ENVIRONMENT, which folders set anew.
         " ENVIRONMENT_MODIFICATION [==[KQ_TEST_TIMEOUT=set:${timeout}]==]"
         " ENVIRONMENT [==[${ENVIRONMENT}]==] LABELS [==[${labels}]==])\n")
  if(members MATCHES "(^|[.;])DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  string(APPEND script "list(APPEND ${NAME}_TESTS [==[${name}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(group "")
set(group_ms 0)
set(group_suites "")
macro(close_group)
  list(LENGTH group group_count)
  if(group_count GREATER 0)
    list(LENGTH group_suites suite_count)
    list(GET group 0 first)
    if(group_count EQUAL 1)
      set(group_name "${first}")
    elseif(suite_count EQUAL 1 AND NOT split_suite)
      set(group_name "${group_suites}")
    else()
      math(EXPR others "${group_count} - 1")
      set(group_name "${first}+${others}")
    endif()
    if(group_count EQUAL 1)
      set(group_timeout ${TIMEOUT})
    else()
      # Ten times the recorded time above the time-out of a test of its own.
      math(EXPR group_timeout "${TIMEOUT} + ${group_ms} / 100")
    endif()
    register("${group_name}" "${group}" ${group_timeout})
  endif()
  set(group "")
  set(group_ms 0)
  set(group_suites "")
  set(split_suite FALSE)
endmacro()

set(split_suite FALSE)
math(EXPR long_ms "${LONG} * 1000")
math(EXPR budget_ms "${BUDGET} * 1000")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  set(short "")
  set(short_ms 0)
  foreach(test IN LISTS tests_${suite_key})
    recorded_ms("${test}" ms)
    if(ms GREATER_EQUAL long_ms OR test MATCHES "(^|[./])DISABLED_" OR (NOT ALONE STREQUAL "" AND test MATCHES "${ALONE}"))
      # Ten times the recorded time above the base, as for a group: a long
      # test slows with the machine's load as much as a group does.
      math(EXPR own_timeout "${TIMEOUT} + ${ms} / 100")
      register("${test}" "${test}" ${own_timeout})
    else()
      list(APPEND short "${test}")
      math(EXPR short_ms "${short_ms} + ${ms}")
      set(ms_${test} ${ms})
    endif()
  endforeach()
  if(short STREQUAL "")
    continue()
  endif()
  math(EXPR together "${group_ms} + ${short_ms}")
  if(together GREATER budget_ms)
    close_group()
  endif()
  if(short_ms LESS_EQUAL budget_ms)
    list(APPEND group ${short})
    list(APPEND group_suites "${suite}")
    math(EXPR group_ms "${group_ms} + ${short_ms}")
    # A suite whose tests of its own were left out is not the whole suite.
    list(LENGTH short short_count)
    list(LENGTH tests_${suite_key} all_count)
    if(NOT short_count EQUAL all_count)
      set(split_suite TRUE)
    endif()
  else()
    # A suite beyond the budget: in parts, each within it.
    foreach(test IN LISTS short)
      math(EXPR together "${group_ms} + ${ms_${test}}")
      if(together GREATER budget_ms)
        close_group()
      endif()
      list(APPEND group "${test}")
      list(APPEND group_suites "${suite}")
      list(REMOVE_DUPLICATES group_suites)
      set(split_suite TRUE)
      math(EXPR group_ms "${group_ms} + ${ms_${test}}")
    endforeach()
  endif()
endforeach()
close_group()

file(WRITE ${OUT} "${script}")

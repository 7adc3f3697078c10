# Checks RegisterTests.cmake on a listing and times made for it (cmake -P,
# with SCRIPT and WORK set): which tests stay alone, how the others are
# grouped and named, and what each CTest test runs with. A stand-in program
# prints the listing as a GoogleTest program does.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(listing "A.\n  x\n  y\n  Long\n  DISABLED_z\nP/B.  # TypeParam = int\n  p/0  # GetParam() = 1\nS.\n  s1\n  s2\nC.\n")
foreach(i RANGE 1 25)
  string(APPEND listing "  c${i}\n")
endforeach()
string(APPEND listing "D.\n  d1\n")
file(WRITE ${WORK}/listing.txt "${listing}")
file(WRITE ${WORK}/program "#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] && exec cat '${WORK}/listing.txt'\nexit 3\n")
file(CHMOD ${WORK}/program PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# A.Long is long; S's two tests fill more than what the first group leaves;
# the 25 tests of C have no time (1 s each): more than one group's budget.
file(WRITE ${WORK}/times.txt "A.x 1 0.5\nA.y 3 0.25\nA.Long 1 12.5\nS.s1 1 9.5\nS.s2 1 9.5\nGroup.Of+3 1 40\n")
file(WRITE ${WORK}/params.cmake "
set(PROGRAM [=[${WORK}/program]=])
set(NAME [=[check]=])
set(WORKDIR [=[${WORK}]=])
set(OUT [=[${WORK}/tests.cmake]=])
set(TIMES [=[${WORK}/times.txt]=])
set(LABELS [=[sdk/wire;xvfb]=])
set(SLOW [=[^C[.]c22$]=])
set(ALONE [=[^C[.]c3$]=])
set(ENVIRONMENT [=[A=1;B=2]=])
set(TIMEOUT 300)
")
execute_process(COMMAND ${CMAKE_COMMAND} -D PARAMS=${WORK}/params.cmake -P ${SCRIPT} RESULT_VARIABLE result
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "registration failed: ${errors}")
endif()

# What the generated script asks of CTest, one line per test.
set(seen "")
function(add_test name program filter also)
  set(run_${name} "${program} ${filter} ${also}" PARENT_SCOPE)
endfunction()
function(set_tests_properties name properties)
  cmake_parse_arguments(P "" "WORKING_DIRECTORY;SKIP_REGULAR_EXPRESSION;TIMEOUT;DISABLED" "ENVIRONMENT;LABELS" ${ARGN})
  if(P_DISABLED)
    set(disabled_${name} TRUE PARENT_SCOPE)
    return()
  endif()
  set(timeout_${name} ${P_TIMEOUT} PARENT_SCOPE)
  set(labels_${name} "${P_LABELS}" PARENT_SCOPE)
  set(env_${name} "${P_ENVIRONMENT}" PARENT_SCOPE)
  set(skip_${name} "${P_SKIP_REGULAR_EXPRESSION}" PARENT_SCOPE)
endfunction()
include(${WORK}/tests.cmake)

set(cs "")
foreach(i RANGE 4 21)
  string(APPEND cs ":C.c${i}")
endforeach()
set(expected
    "A.Long|--gtest_filter=A.Long|425|sdk/wire,xvfb"
    "A.DISABLED_z|--gtest_filter=A.DISABLED_z|310|sdk/wire,xvfb"
    "A.x+2|--gtest_filter=A.x:A.y:P/B.p/0|317|sdk/wire,xvfb"
    "C.c3|--gtest_filter=C.c3|310|sdk/wire,xvfb"
    "S|--gtest_filter=S.s1:S.s2|490|sdk/wire,xvfb"
    "C.c1+19|--gtest_filter=C.c1:C.c2${cs}|500|sdk/wire,xvfb"
    "C.c22+4|--gtest_filter=C.c22:C.c23:C.c24:C.c25:D.d1|350|sdk/wire,xvfb,slow")
set(got "")
foreach(name IN LISTS check_TESTS)
  string(REPLACE ";" "," labels "${labels_${name}}")
  string(REPLACE "${WORK}/program " "" run "${run_${name}}")
  string(REPLACE " --gtest_also_run_disabled_tests" "" run "${run}")
  list(APPEND got "${name}|${run}|${timeout_${name}}|${labels}")
  if(NOT env_${name} STREQUAL "A=1;B=2")
    message(SEND_ERROR "${name}: environment ${env_${name}}")
  endif()
endforeach()
if(NOT got STREQUAL expected)
  string(REPLACE ";" "\n  " got_lines "${got}")
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  message(FATAL_ERROR "registered:\n  ${got_lines}\nexpected:\n  ${expected_lines}")
endif()
if(NOT disabled_A.DISABLED_z)
  message(FATAL_ERROR "A.DISABLED_z is not disabled")
endif()
# A single test is skipped on gtest's mark; a group only when nothing in it
# passed or failed.
if(NOT skip_A.Long STREQUAL "\\[  SKIPPED \\]")
  message(FATAL_ERROR "A.Long skips on ${skip_A.Long}")
endif()
foreach(output_case
        "1|[  PASSED  ] 0 tests.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] S.s1\n[  SKIPPED ] S.s2\n"
        "0|[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.s1\n"
        "0|[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.s1\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.s2\n")
  string(SUBSTRING "${output_case}" 0 1 want)
  string(SUBSTRING "${output_case}" 2 -1 output)
  if(output MATCHES "${skip_S}")
    set(matched 1)
  else()
    set(matched 0)
  endif()
  if(NOT matched EQUAL want)
    message(FATAL_ERROR "group skip expression gave ${matched} on:\n${output}")
  endif()
endforeach()

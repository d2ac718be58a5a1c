# One ctest per test suite of a gtest binary, not one per test case: each
# process of the host build pays the sanitizers' start-up (about 60 ms), so
# a few dozen processes instead of a few hundred save some 20 seconds of
# processor time on every run of the host tests.  Every case still runs; a failing ctest is
# named after its suite, and its output (ctest --output-on-failure) names
# the case.
#
#   kavrel_gtest_suites(<target> [PREFIX <text>] [TIMEOUT <seconds>])
#
# After each build of <target> its suites are listed (--gtest_list_tests)
# into <target>_suites.cmake, which ctest reads; each ctest, named PREFIX
# and the suite's name, runs `<binary> --gtest_filter=<Suite>.*`, label host.
set(KAVREL_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(kavrel_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX;TIMEOUT" "")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DOUT=${suites}
            -DTIMEOUT=${ARG_TIMEOUT} -DPREFIX=${ARG_PREFIX} -P ${KAVREL_GTEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include}
    "if(EXISTS \"${suites}\")\n"
    "  include(\"${suites}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

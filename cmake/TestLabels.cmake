# Gives the tests of one GoogleTest binary the CTest labels written in their
# source files, so that a long-form suite is picked with "ctest -L LABEL"
# whatever its tests are named. A comment line
#
#   // CTest labels: hostile
#
# labels every test defined below it in that file, up to the next such line;
# "// CTest labels: none" ends a labelled part.
#
# Run after each build of the binary (kav_label_tests in CMakeLists.txt):
#   cmake -D TEST_BINARY=<binary> -D OUTPUT=<file.cmake>
#         [-D BASE_LABELS=<label,...>] -P TestLabels.cmake
# OUTPUT receives one set_tests_properties() line per labelled test; the
# labels of the binary's tests (BASE_LABELS) are kept beside the new ones.

cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND "${TEST_BINARY}" --gtest_list_tests "--gtest_output=json:${OUTPUT}.json"
                OUTPUT_QUIET RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_BINARY} --gtest_list_tests failed: ${listed}")
endif()
file(READ "${OUTPUT}.json" listing)
file(REMOVE "${OUTPUT}.json")
string(REPLACE "," ";" base_labels "${BASE_LABELS}")

# Reads the label comments of `file` into <key>_lines and <key>_labels (the
# line of each comment, and its labels joined by commas).
function(read_markers file key)
  file(READ "${file}" text)
  set(lines "")
  set(labels "")
  set(consumed 0)
  set(newlines 0)
  while(TRUE)
    string(FIND "${text}" "// CTest labels:" at)
    if(at EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${at} before)
    string(LENGTH "${before}" before_length)
    string(REPLACE "\n" "" flat "${before}")
    string(LENGTH "${flat}" flat_length)
    math(EXPR newlines "${newlines} + ${before_length} - ${flat_length}")
    math(EXPR line "${newlines} + 1")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(REGEX MATCH "^// CTest labels:([^\n]*)" marker "${text}")
    string(STRIP "${CMAKE_MATCH_1}" names)
    string(REGEX REPLACE "[ \t]+" "," names "${names}")
    if(names STREQUAL "none")
      set(names "")
    endif()
    list(APPEND lines ${line})
    list(APPEND labels "+${names}")
    string(LENGTH "// CTest labels:" skip)
    string(SUBSTRING "${text}" ${skip} -1 text)
  endwhile()
  set(${key}_lines "${lines}" PARENT_SCOPE)
  set(${key}_labels "${labels}" PARENT_SCOPE)
endfunction()

set(out "")
string(JSON suites LENGTH "${listing}" testsuites)
if(suites GREATER 0)
  math(EXPR last_suite "${suites} - 1")
  foreach(i RANGE ${last_suite})
    string(JSON suite GET "${listing}" testsuites ${i})
    string(JSON suite_name GET "${suite}" name)
    string(JSON tests LENGTH "${suite}" testsuite)
    if(tests EQUAL 0)
      continue()
    endif()
    math(EXPR last_test "${tests} - 1")
    foreach(j RANGE ${last_test})
      string(JSON test GET "${suite}" testsuite ${j})
      string(JSON test_name GET "${test}" name)
      string(JSON file GET "${test}" file)
      string(JSON test_line GET "${test}" line)
      string(MAKE_C_IDENTIFIER "${file}" key)
      if(NOT DEFINED ${key}_lines)
        read_markers("${file}" ${key})
      endif()
      set(found "")
      set(k 0)
      foreach(marker_line ${${key}_lines})
        if(marker_line LESS test_line)
          list(GET ${key}_labels ${k} found)
        endif()
        math(EXPR k "${k} + 1")
      endforeach()
      string(REGEX REPLACE "^\\+" "" found "${found}")
      if(found STREQUAL "")
        continue()
      endif()
      string(REPLACE "," ";" found "${found}")
      set(labels ${base_labels} ${found})
      # The name gtest_discover_tests gives the test: a value-parameterized
      # test keeps gtest's listing comment unless its name ends in an index,
      # which the value replaces.
      string(JSON value ERROR_VARIABLE no_value GET "${test}" value_param)
      if(NOT no_value)
        set(test_name "${test_name}  # GetParam() = ${value}")
        string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" test_name "${test_name}")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" suite_name "${suite_name}")
      string(REGEX REPLACE "^DISABLED_" "" test_name "${test_name}")
      string(APPEND out "set_tests_properties([==[${suite_name}.${test_name}]==] "
                        "PROPERTIES LABELS [==[${labels}]==])\n")
    endforeach()
  endforeach()
endif()
file(WRITE "${OUTPUT}" "${out}")

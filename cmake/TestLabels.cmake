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
# OUTPUT, included by CTest after the binary's tests are added, gives the
# labelled ones their labels; the labels of all the binary's tests
# (BASE_LABELS) are kept beside the new ones.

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
      # Keyed by the name gtest runs the test by (--gtest_filter): the name
      # CTest shows may add the printed parameter, which can differ from
      # one listing to the next.
      # A test whose name ends in an index is shown with the value in its
      # place instead; that name is kept too.
      set(shown "${suite_name}.${test_name}")
      string(JSON value ERROR_VARIABLE no_value GET "${test}" value_param)
      if(NOT no_value)
        string(REGEX REPLACE "/[0-9]+$" "/${value}" shown "${shown}")
      endif()
      string(MAKE_C_IDENTIFIER "${suite_name}.${test_name}" id)
      string(APPEND out "set(kav_labels_${id} [==[${labels}]==])\n")
      if(NOT shown STREQUAL "${suite_name}.${test_name}")
        string(MAKE_C_IDENTIFIER "${shown}" id)
        string(APPEND out "set(kav_labels_${id} [==[${labels}]==])\n")
      endif()
    endforeach()
  endforeach()
endif()
# Run by CTest after the tests of the binary are added: <binary>_TESTS lists
# their CTest names (gtest_discover_tests), each gtest's name followed, for a
# parameterized test, by "  # GetParam() = <value>".
get_filename_component(binary_name "${TEST_BINARY}" NAME)
string(APPEND out "
foreach(kav_test IN LISTS ${binary_name}_TESTS)
  string(REGEX REPLACE \" +#.*\" \"\" kav_id \"\${kav_test}\")
  string(MAKE_C_IDENTIFIER \"\${kav_id}\" kav_id)
  if(DEFINED kav_labels_\${kav_id})
    set_tests_properties(\"\${kav_test}\" PROPERTIES LABELS \"\${kav_labels_\${kav_id}}\")
  endif()
endforeach()
")
file(WRITE "${OUTPUT}" "${out}")

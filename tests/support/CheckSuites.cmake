# Compares the test suites a GoogleTest binary holds with a list:
#   cmake -DTESTS=<binary> -DEXPECTED=<suite;suite;...> -P CheckSuites.cmake
# Fails, naming them, when a suite is missing from the binary (renamed or
# removed) or the binary has one the list does not name (new).
execute_process(COMMAND ${TESTS} --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TESTS} --gtest_list_tests failed (${status})")
endif()

# Suite lines start in the first column and end with "." (a typed or
# parameterised suite may add a comment after it).
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ][^ ]*)\\.( .*)?$")
        list(APPEND found "${CMAKE_MATCH_1}")
    endif()
endforeach()

if(NOT found)
    message(FATAL_ERROR "${TESTS} lists no suites")
endif()

set(missing ${EXPECTED})
list(REMOVE_ITEM missing ${found})
set(unlisted ${found})
list(REMOVE_ITEM unlisted ${EXPECTED})

if(missing OR unlisted)
    message(FATAL_ERROR "suites of ${TESTS} differ from the list in tests/CMakeLists.txt:\n"
        "  listed but not in the binary: ${missing}\n"
        "  in the binary but not listed: ${unlisted}")
endif()
list(LENGTH found count)
message(STATUS "all ${count} suites of ${TESTS} are listed")

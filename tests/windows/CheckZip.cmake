# The Windows zip, packed by CPack in the Windows tree: it holds the bundle
# VI-1.vst3 and nothing else, and the module in it is the one built.
# cmake -DCPACK=<cpack> -DBUILD=<windows tree> -DVERSION=<x.y.z> -P CheckZip.cmake
execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD}/CPackConfig.cmake
    WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()

set(zip ${BUILD}/packages/VI-1-${VERSION}-windows-x64.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")  # folders
if(NOT status EQUAL 0 OR NOT entries STREQUAL "VI-1.vst3/Contents/x86_64-win/VI-1.vst3")
    message(FATAL_ERROR "${zip} should hold VI-1.vst3/Contents/x86_64-win/VI-1.vst3 only, holds: ${listing}")
endif()

set(unpacked ${BUILD}/packages/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked})
set(module VI-1.vst3/Contents/x86_64-win/VI-1.vst3)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}/${module}
    ${BUILD}/VI1_artefacts/Release/VST3/${module} RESULT_VARIABLE differ)
file(REMOVE_RECURSE ${unpacked})
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the module in ${zip} is not the one built")
endif()
file(SIZE ${zip} size)
message(STATUS "${zip}: ${size} bytes")

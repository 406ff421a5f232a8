# The Windows zip, packed by CPack in the Windows tree: it holds the bundle
# VI-1.vst3 and the factory presets' VST3 files (under "VST3 Presets", the
# folder layout hosts search) and nothing else, and the module and presets in
# it are the ones built.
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
set(expected "VI-1.vst3/Contents/x86_64-win/VI-1.vst3")
file(GLOB presets RELATIVE ${BUILD}/presets/vst3 ${BUILD}/presets/vst3/*.vstpreset)
foreach(preset ${presets})
    list(APPEND expected "VST3 Presets/Wren Audio/VI-1/${preset}")
endforeach()
list(SORT entries)
list(SORT expected)
list(LENGTH presets preset_count)
if(NOT status EQUAL 0 OR preset_count EQUAL 0 OR NOT entries STREQUAL expected)
    message(FATAL_ERROR "${zip} should hold ${expected} only, holds: ${listing}")
endif()

set(unpacked ${BUILD}/packages/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked})
set(module VI-1.vst3/Contents/x86_64-win/VI-1.vst3)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}/${module}
    ${BUILD}/VI1_artefacts/Release/VST3/${module} RESULT_VARIABLE differ)
foreach(preset ${presets})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${unpacked}/VST3 Presets/Wren Audio/VI-1/${preset}"
        "${BUILD}/presets/vst3/${preset}" RESULT_VARIABLE preset_differs)
    if(NOT preset_differs EQUAL 0)
        set(differ "${preset}")
    endif()
endforeach()
file(REMOVE_RECURSE ${unpacked})
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the module or a preset in ${zip} is not the one built (${differ})")
endif()
file(SIZE ${zip} size)
message(STATUS "${zip}: ${size} bytes")

# The framework patches (cmake/patches) against framework files changed the
# ways an update changes them:
#   cmake -DJUCE_MODULES_DIR=<modules> -DSOURCE_DIR=<checkout> -DWORK_DIR=<folder> -P FrameworkPatches.cmake
# Each case mends a copy of one framework file, edited first, in a configure
# of its own (cmake/PatchFramework.cmake ends the configure when a patch does
# not apply). Code that has only moved is mended; a mended line or a line of
# context that has changed stops the configure, naming the patch, and leaves
# no mended copy behind.
cmake_minimum_required(VERSION 3.22)

if(APPLY_PATH)
    # One case's configure, in a process of its own.
    set(CMAKE_SOURCE_DIR "${SOURCE_DIR}")
    set(CMAKE_BINARY_DIR "${WORK_DIR}")
    include("${SOURCE_DIR}/cmake/PatchFramework.cmake")
    vi1_patch_framework_file("${APPLY_PATH}" "${APPLY_PATCH}" "${WORK_DIR}/mended")
    return()
endif()

# <name>|<framework file>|<patch>|<text>|<replacement>|<outcome>: the file's
# <text> becomes <replacement> before the patch is applied. Without a <text>,
# the framework's own file (CRLF line ends) is patched; an edited one is
# written with LF line ends, as the patches see the framework's.
set(cases
    "unchanged|juce_audio_processors/format_types/juce_VST3Common.h|juce_VST3Common.patch|||mended"
    "moved down|juce_audio_processors/format_types/juce_VST3Common.h|juce_VST3Common.patch|#pragma once\n|#pragma once\n\n// two lines\n// added above\n|mended"
    "mended line changed|juce_audio_processors/format_types/juce_VST3Common.h|juce_VST3Common.patch|const auto mapping = map[busIndex]|const auto& mapping = map[busIndex]|refused"
    "context two lines off changed|juce_audio_processors/format_types/juce_VST3Common.h|juce_VST3Common.patch|if (! mapping.isClientActive())|if (! mapping.isHostActive())|refused"
    "unchanged|juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp|juce_VST3_Wrapper.patch|||mended"
    "line before an addition changed|juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp|juce_VST3_Wrapper.patch|ClientBufferMapper bufferMapper|ClientBufferMapper<float> bufferMapper|refused"
    "unchanged|juce_audio_plugin_client/LV2/juce_LV2_Client.cpp|juce_LV2_Client.patch|||mended"
    "port renamed|juce_audio_plugin_client/LV2/juce_LV2_Client.cpp|juce_LV2_Client.patch|lv2:name \\\"Out\\\"|lv2:name \\\"Output\\\"|refused")

set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 path)
    list(GET fields 2 patch)
    list(GET fields 3 text)
    list(GET fields 4 replacement)
    list(GET fields 5 outcome)
    set(label "${patch}, ${name}")

    string(MAKE_C_IDENTIFIER "${patch}_${name}" folder)
    set(work "${WORK_DIR}/${folder}")
    file(REMOVE_RECURSE "${work}")
    set(modules "${JUCE_MODULES_DIR}")
    if(NOT text STREQUAL "")
        set(modules "${work}/modules")
        file(READ "${JUCE_MODULES_DIR}/${path}" original)
        string(REPLACE "\r\n" "\n" original "${original}")
        string(REPLACE "${text}" "${replacement}" edited "${original}")
        if(edited STREQUAL original)
            list(APPEND failures "${label}: the framework's ${path} holds no \"${text}\" to change")
            continue()
        endif()
        file(WRITE "${modules}/${path}" "${edited}")
    endif()

    execute_process(
        COMMAND ${CMAKE_COMMAND} -DAPPLY_PATH=${path} -DAPPLY_PATCH=${patch}
            -DJUCE_MODULES_DIR=${modules} -DSOURCE_DIR=${SOURCE_DIR} -DWORK_DIR=${work}
            -P "${CMAKE_CURRENT_LIST_FILE}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)

    string(REGEX REPLACE "[ \n]+" " " flat_output "${output}")  # CMake wraps its messages
    if(outcome STREQUAL "mended")
        if(NOT status EQUAL 0)
            list(APPEND failures "${label}: expected mended, the configure failed:\n${output}")
        elseif(NOT EXISTS "${work}/mended")
            list(APPEND failures "${label}: the configure passed without writing the mended copy")
        else()
            file(READ "${work}/mended" mended)
            file(READ "${modules}/${path}" unmended)
            string(REPLACE "\r\n" "\n" unmended "${unmended}")
            if(mended STREQUAL unmended)
                list(APPEND failures "${label}: the mended copy is the framework's file unchanged")
            endif()
        endif()
    else()
        if(status EQUAL 0)
            list(APPEND failures "${label}: expected the configure to stop, it passed")
        elseif(NOT flat_output MATCHES "cmake/patches/${patch} no longer applies to the framework's ${path}")
            list(APPEND failures "${label}: the configure stopped without naming the patch:\n${output}")
        elseif(EXISTS "${work}/mended")
            list(APPEND failures "${label}: a mended copy was written although the patch did not apply")
        endif()
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" report)
    message(FATAL_ERROR "${report}")
endif()
list(LENGTH cases count)
message(STATUS "framework patches: all ${count} cases as expected")

# Mended copies of framework files: the mends are unified diffs in
# cmake/patches, one for each framework file, made against the file in
# JUCE_MODULES_DIR with its CRLF line ends turned into LF and named by its path
# below that folder (--- a/<path>, +++ b/<path>). To change one, mend a copy
# of the file and run, in a folder holding the original and the copy:
#   diff -u --label a/<path> --label b/<path> <original> <copy>
# and keep the patch's short header (what comes before its first "---" line).
#
# They are applied with git apply, which allows a hunk to have moved but takes
# no fuzz: a patch whose lines no longer match the framework's fails a dry run
# first, and the configure stops there (a framework update must be looked at,
# not silently unmended).

include_guard(GLOBAL)
find_package(Git REQUIRED)

# vi1_patch_framework_file(<path> <patch> <copy>)
#   <path>   the framework file, below JUCE_MODULES_DIR
#   <patch>  its patch's name in cmake/patches
#   <copy>   the mended file to write; rewritten only when its contents change,
#            so that configuring again rebuilds nothing
function(vi1_patch_framework_file path patch copy)
    set(patch_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/${patch}")
    file(RELATIVE_PATH patch_name "${CMAKE_SOURCE_DIR}" "${patch_file}")
    if(NOT EXISTS "${patch_file}")
        message(FATAL_ERROR "${patch_name} is missing")
    endif()

    # A change to either configures the tree again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${patch_file}" "${JUCE_MODULES_DIR}/${path}")

    # The patch is applied in a folder of its own with the file at its path,
    # and git looks for no repository above that folder: in a build tree
    # inside the checkout, git apply would otherwise work as in the checkout
    # (its top the working area, its attributes applied).
    set(patches_dir "${CMAKE_BINARY_DIR}/CMakeFiles/vi1_patches")
    set(work "${patches_dir}/${patch}")
    file(REMOVE_RECURSE "${work}")
    file(READ "${JUCE_MODULES_DIR}/${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")  # the framework's files have CRLF line ends
    file(WRITE "${work}/${path}" "${text}")
    set(git_apply
        ${CMAKE_COMMAND} -E env --unset=GIT_DIR --unset=GIT_WORK_TREE "GIT_CEILING_DIRECTORIES=${patches_dir}"
        ${GIT_EXECUTABLE} apply -p1)

    execute_process(COMMAND ${git_apply} --check "${patch_file}"
                    WORKING_DIRECTORY "${work}"
                    RESULT_VARIABLE status
                    OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR
            "${patch_name} no longer applies to the framework's ${path} (in ${JUCE_MODULES_DIR}): "
            "the framework's code has changed. Review the patch against it.\n${output}")
    endif()
    execute_process(COMMAND ${git_apply} "${patch_file}"
                    WORKING_DIRECTORY "${work}"
                    RESULT_VARIABLE status
                    OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${patch_name}: applying it to ${path} failed after its dry run passed\n${output}")
    endif()

    get_filename_component(copy_dir "${copy}" DIRECTORY)
    file(MAKE_DIRECTORY "${copy_dir}")
    file(COPY_FILE "${work}/${path}" "${copy}" ONLY_IF_DIFFERENT)
endfunction()

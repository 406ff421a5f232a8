# Helpers shared by the product, tool and test targets.

# Lets `consumer` compile against the product library VI1 the way the plug-in
# formats do: same include directories and compile definitions, linked to the
# same objects (JUCE modules included) instead of compiling them again.
function(vi1_link_product consumer)
    target_link_libraries(${consumer} PRIVATE VI1)
    target_include_directories(${consumer} PRIVATE
        $<TARGET_PROPERTY:VI1,INCLUDE_DIRECTORIES>
        ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${consumer} PRIVATE
        $<TARGET_PROPERTY:VI1,COMPILE_DEFINITIONS>)
endfunction()

# Copies a shared library the module depends on into the VST3 bundle next to
# the module and lets the module find it there ($ORIGIN), so the bundle works
# on machines that do not have it installed.
function(vi1_bundle_runtime_library plugin library)
    set(vst3 ${plugin}_VST3)
    if(NOT TARGET ${vst3})
        return()
    endif()
    set_target_properties(${vst3} PROPERTIES
        BUILD_RPATH "$ORIGIN"
        INSTALL_RPATH "$ORIGIN")
    add_custom_command(TARGET ${vst3} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "$<TARGET_SONAME_FILE:${library}>"
            "$<TARGET_FILE_DIR:${vst3}>/"
        VERBATIM)
endfunction()

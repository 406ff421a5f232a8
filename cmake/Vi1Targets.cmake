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

# Copies a shared library the module depends on into the VST3 bundle (and the
# LV2 bundle) next to the module and lets the module find it there ($ORIGIN),
# so the bundles work on machines that do not have it installed. A static
# library (the Windows build's) is inside the module already.
function(vi1_bundle_runtime_library plugin library)
    get_target_property(type ${library} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY")
        return()
    endif()
    foreach(format VST3 LV2)
        set(module ${plugin}_${format})
        if(NOT TARGET ${module})
            continue()
        endif()
        set_target_properties(${module} PROPERTIES
            BUILD_RPATH "$ORIGIN"
            INSTALL_RPATH "$ORIGIN")
        add_custom_command(TARGET ${module} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different
                "$<TARGET_SONAME_FILE:${library}>"
                "$<TARGET_FILE_DIR:${module}>/"
            VERBATIM)
    endforeach()
endfunction()

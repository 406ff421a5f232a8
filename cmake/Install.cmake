# Installing the plug-ins and the render tool, and packing them.
#
#   cmake --install build                     all users: /usr/lib/vst3, /usr/lib/lv2, /usr/bin/vi1-render,
#                                             the VST3 presets in /usr/share/vst3/presets/Wren Audio/VI-1
#   cmake --install build --component user    the installing user: ~/.vst3, ~/.lv2, ~/.vst3/presets
#   cd build && cpack -G DEB                  Debian package of the system-wide install
#
# A Windows build (cross-built, cmake/windows/) installs and zips VI-1.vst3
# and the VST3 presets: `cpack -G ZIP`.

# Where hosts look for plug-ins; /usr/local is not searched by every host.
# Applied once per build tree (trees made before keep working), unless a
# prefix was given; `cmake --install build --prefix <folder>` still overrides.
if(NOT WIN32 AND NOT VI1_PREFIX_CHOSEN)
    if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
        set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
    endif()
    set(VI1_PREFIX_CHOSEN ON CACHE INTERNAL "")
endif()

set(CPACK_PACKAGE_NAME "VI-1")
set(CPACK_PACKAGE_VENDOR "Wren Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VI-1 bass octaver (VST3 and LV2 plug-ins)")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

function(_vi1_install_bundle format destination)
    # A bundle is a folder: install it whole (with any library it carries).
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:VI1_${format},JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION "${destination}" USE_SOURCE_PERMISSIONS ${ARGN})
endfunction()

# The factory presets' VST3 files go where VST3 hosts look for a plug-in's
# presets (cmake/Presets.cmake writes them); the LV2 presets are inside the
# LV2 bundle already.
set(VI1_VST3_PRESET_FOLDER "Wren Audio/VI-1")

if(WIN32)
    _vi1_install_bundle(VST3 .)
    # Beside the bundle in the zip, to be copied into Documents\VST3 Presets
    # (one user) or C:\ProgramData\VST3 Presets (all users).
    install(FILES ${VI1_VST3_PRESET_FILES} DESTINATION "VST3 Presets/${VI1_VST3_PRESET_FOLDER}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the zip holds VI-1.vst3 at its top
    set(CPACK_PACKAGE_FILE_NAME "VI-1-${PROJECT_VERSION}-windows-x64")
else()
    _vi1_install_bundle(VST3 lib/vst3)
    _vi1_install_bundle(LV2 lib/lv2)
    install(FILES ${VI1_VST3_PRESET_FILES} DESTINATION "share/vst3/presets/${VI1_VST3_PRESET_FOLDER}")
    if(TARGET vi1_render)
        install(TARGETS vi1_render RUNTIME DESTINATION bin)
        # The phrase `vi1-render stress` plays when given no --input.
        install(FILES ${CMAKE_SOURCE_DIR}/demo/demo_bass.wav DESTINATION share/vi1-render)
    endif()
    # The Standalone app, for playing through the octaver live, as `vi1`.
    if(TARGET VI1_Standalone)
        install(PROGRAMS "$<TARGET_FILE:VI1_Standalone>" DESTINATION bin RENAME vi1)
        install(FILES ${CMAKE_SOURCE_DIR}/platform/linux/vi1.desktop DESTINATION share/applications)
        install(FILES ${CMAKE_SOURCE_DIR}/platform/linux/vi1.png DESTINATION share/icons/hicolor/128x128/apps)
    endif()

    # A stripped install (the package's) strips the way Debian does: the
    # modules inside the bundles (installed as folders, which CMake's own
    # stripping passes over) and the programs, without the comment and note
    # sections a plain strip keeps.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
            file(GLOB_RECURSE binaries \"\${prefix}/lib/vst3/VI-1.vst3/*.so\" \"\${prefix}/lib/lv2/VI-1.lv2/*.so\")
            foreach(program vi1 vi1-render)
                if(EXISTS \"\${prefix}/bin/\${program}\")
                    list(APPEND binaries \"\${prefix}/bin/\${program}\")
                endif()
            endforeach()
            foreach(binary \${binaries})
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                        --remove-section=.note \"\${binary}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")

    # Documentation Debian expects of a package: the licences of everything
    # inside, the changelog and manual pages, compressed as dpkg tools do.
    set(vi1_docs "${CMAKE_BINARY_DIR}/packaging")
    set(vi1_compressed)
    foreach(source changelog vi1-render.1 vi1.1)
        add_custom_command(OUTPUT "${vi1_docs}/${source}.gz"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${vi1_docs}"
            COMMAND gzip -9n -c "${CMAKE_SOURCE_DIR}/platform/linux/${source}" > "${vi1_docs}/${source}.gz"
            DEPENDS "${CMAKE_SOURCE_DIR}/platform/linux/${source}")
        list(APPEND vi1_compressed "${vi1_docs}/${source}.gz")
    endforeach()
    add_custom_target(vi1_package_docs ALL DEPENDS ${vi1_compressed})
    install(FILES ${CMAKE_SOURCE_DIR}/platform/linux/copyright "${vi1_docs}/changelog.gz"
            DESTINATION share/doc/wren-vi1)
    install(FILES "${vi1_docs}/vi1-render.1.gz" "${vi1_docs}/vi1.1.gz" DESTINATION share/man/man1)

    # For one user: the folders hosts search in the home directory of whoever
    # installs (the escaped $ is read by the install script, not here).
    foreach(format_and_folder VST3:.vst3 LV2:.lv2)
        string(REPLACE ":" ";" format_and_folder "${format_and_folder}")
        list(GET format_and_folder 0 format)
        list(GET format_and_folder 1 folder)
        install(CODE "file(INSTALL DESTINATION \"\$ENV{HOME}/${folder}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
                           FILES \"$<GENEX_EVAL:$<TARGET_PROPERTY:VI1_${format},JUCE_PLUGIN_ARTEFACT_FILE>>\")"
                COMPONENT user EXCLUDE_FROM_ALL)
    endforeach()
    set(vi1_quoted_presets)
    foreach(preset ${VI1_VST3_PRESET_FILES})
        string(APPEND vi1_quoted_presets " \"${preset}\"")  # names with spaces
    endforeach()
    install(CODE "file(INSTALL DESTINATION \"\$ENV{HOME}/.vst3/presets/${VI1_VST3_PRESET_FOLDER}\" TYPE FILE
                       FILES${vi1_quoted_presets})"
            COMPONENT user EXCLUDE_FROM_ALL)

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_NAME "wren-vi1")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(VI1_MAINTAINER "Wren Audio <support@wrenaudio.com>" CACHE STRING "The package's maintainer and contact")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VI1_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VI1_HOMEPAGE_ADDRESS}")
    # Lines of at most 80 characters, as Debian's tools show them.
    string(CONCAT CPACK_PACKAGE_DESCRIPTION
        "Tracks the pitch of a monophonic bass and adds two synthesised voices\n"
        "one and two octaves below. VST3 (/usr/lib/vst3/VI-1.vst3) and LV2\n"
        "(/usr/lib/lv2/VI-1.lv2) plug-ins, the Standalone app vi1 for playing live,\n"
        "and vi1-render, which renders audio files through the VST3 the way a DAW\n"
        "does.")
    # Stripped, the debugging information left out.
    set(CPACK_STRIP_FILES ON)
    # Dependencies from the binaries' own needs; the library a bundle carries
    # beside its module is found there.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)

# The factory presets, written at build time from their one description
# (plugin/FactoryPresets.json) by tools/presets/make_presets.py into
# <build>/presets: the LV2 presets (added to the LV2 bundle and its
# manifest.ttl whenever the bundle is built), the .vstpreset files and the
# table the render tool and the tests read (FactoryPresets.h).

find_program(VI1_PYTHON3 python3 REQUIRED)

set(VI1_PRESETS_DIR "${CMAKE_BINARY_DIR}/presets")
set(VI1_PRESETS_SOURCE "${CMAKE_SOURCE_DIR}/plugin/FactoryPresets.json")
# The VST3 component's class ID as preset files name it: the framework's two
# fixed words, then the manufacturer and plug-in codes (Wren, ZI01).
set(VI1_VST3_CLASS_ID "ABCDEF019182FAEB5772656E5A493031")

set(vi1_make_presets
    "${VI1_PYTHON3}" "${CMAKE_SOURCE_DIR}/tools/presets/make_presets.py"
    --presets "${VI1_PRESETS_SOURCE}"
    --controls "${CMAKE_SOURCE_DIR}/plugin/Controls.h"
    --out "${VI1_PRESETS_DIR}"
    --lv2-uri "${VI1_LV2_URI}"
    --vst3-class-id "${VI1_VST3_CLASS_ID}")

file(READ "${VI1_PRESETS_SOURCE}" vi1_presets_json)
string(JSON vi1_preset_count LENGTH "${vi1_presets_json}" presets)
set(VI1_VST3_PRESET_FILES)
math(EXPR vi1_last_preset "${vi1_preset_count} - 1")
foreach(index RANGE ${vi1_last_preset})
    string(JSON name GET "${vi1_presets_json}" presets ${index} name)
    list(APPEND VI1_VST3_PRESET_FILES "${VI1_PRESETS_DIR}/vst3/${name}.vstpreset")
endforeach()
# A change of the description reconfigures, so the list above follows it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VI1_PRESETS_SOURCE}")

add_custom_command(
    OUTPUT "${VI1_PRESETS_DIR}/FactoryPresets.h" "${VI1_PRESETS_DIR}/lv2/presets.ttl"
           "${VI1_PRESETS_DIR}/lv2/manifest-presets.ttl" ${VI1_VST3_PRESET_FILES}
    COMMAND ${vi1_make_presets}
    DEPENDS "${VI1_PRESETS_SOURCE}" "${CMAKE_SOURCE_DIR}/plugin/Controls.h"
            "${CMAKE_SOURCE_DIR}/tools/presets/make_presets.py"
    COMMENT "Writing the factory presets"
    VERBATIM)
add_custom_target(vi1_presets DEPENDS "${VI1_PRESETS_DIR}/FactoryPresets.h")

if(TARGET VI1_VST3)
    add_dependencies(VI1_VST3 vi1_presets)
endif()
if(TARGET VI1_LV2)
    add_dependencies(VI1_LV2 vi1_presets)
    # Changed presets relink the module, so that the framework writes the
    # bundle's Turtle files again and the presets are merged into them.
    set_property(TARGET VI1_LV2 APPEND PROPERTY LINK_DEPENDS "${VI1_PRESETS_DIR}/lv2/presets.ttl")
    # After the framework has written the bundle's manifest.ttl.
    add_custom_command(TARGET VI1_LV2 POST_BUILD
        COMMAND ${vi1_make_presets} --merge-manifest "$<TARGET_FILE_DIR:VI1_LV2>"
        VERBATIM)
endif()

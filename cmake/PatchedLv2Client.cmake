# The framework's LV2 client is compiled from a copy in the build tree, mended
# by cmake/patches/juce_LV2_Client.patch (applied at configure time, and the
# configure fails when it no longer applies, as for the VST3 client):
#
# - The Turtle files it writes into the bundle pass Debian's lv2_validate: the
#   plug-in is also typed doap:Project (it carries a maintainer and a
#   release), the learn switch carries no port properties (it is a parameter,
#   not a port; its two scale points remain), the editor's description lists
#   features as features and interfaces as interfaces, no preset is written
#   for a program without a name (the one program has none), and no empty
#   address is written for the maker's web site and e-mail (both empty).
# - The plug-in runs in hosts that apply it to a file, such as lilv's
#   lv2apply: those connect only audio and control ports and provide no host
#   features. The two event ports are therefore marked optional (an
#   unconnected output port gets its events written to a scratch buffer and
#   dropped), and a host without a URID map or a maximum block length gets
#   the plug-in's own map and the largest block the VST3 client prepares for.
#   A host that provides them is served as before.
# - Hostile numbers from a host or a saved session never reach an allocation:
#   a maximum block length outside 1 ... 65536 samples is replaced (nonsense
#   by 8192, anything larger by 65536), a block larger than prepared for is
#   answered with silence (as the VST3 client does), and a saved state whose
#   size prefix is not a number its text can hold (the framework allocates
#   whatever it says: "-1." is 2^64 - 1 bytes) is refused and the state left
#   as it was.
# - Each parameter is also an input control port whose symbol is its ID, with
#   its name, range and default: the form of parameter every host lists,
#   automates and saves (Ardour showed the patch properties at 0.00, never
#   heard them change and gave Lua no inputs). A port's value is applied when
#   the host changes it; after a restored state the ports are taken as they
#   are, so the state's values stand. The properties stay, readable only (as
#   writable too, a host would list each parameter twice), and patch:Set is
#   still accepted. The plug-in cannot write its input ports, so its editor
#   does, as an LV2 editor does: on opening it hands the host every value, and
#   then each change the plug-in makes itself (the editor's knobs, learn's
#   glide) inside the host's gestures where the host offers ui:touch.
# - A host learns every parameter's value from the plug-in, not only the ones
#   that change: all ten are sent as patch:Set in the first block, after a
#   restored state (a session or preset) and whenever the host asks with
#   patch:Get (as generic controls do when they open). The framework sent a
#   value only once it changed, so a host started from values of its own.

include(${CMAKE_CURRENT_LIST_DIR}/PatchFramework.cmake)

set(_vi1_lv2_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vi1_lv2_copy "${CMAKE_BINARY_DIR}/patched/juce_audio_plugin_client")

file(COPY "${_vi1_lv2_source}/juce_audio_plugin_client_LV2.cpp" DESTINATION "${_vi1_lv2_copy}")
vi1_patch_framework_file(juce_audio_plugin_client/LV2/juce_LV2_Client.cpp juce_LV2_Client.patch
                         "${_vi1_lv2_copy}/LV2/juce_LV2_Client.cpp")

get_target_property(_vi1_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM _vi1_lv2_sources REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$"
     "${_vi1_lv2_copy}/juce_audio_plugin_client_LV2.cpp")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${_vi1_lv2_sources}")
message(STATUS "LV2 client: ${_vi1_lv2_sources}")

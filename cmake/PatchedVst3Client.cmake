# The framework's VST3 client is compiled from a copy in the build tree with
# three faults mended; each would otherwise let a host or a project file crash
# the plug-in or break its real-time promise:
#
# - When restoring, the client trusts the 64-bit size field in front of the
#   private data it appends to each saved state: a project file with a wrong
#   size there makes it read far outside the state block and crash the host
#   before the plug-in sees anything. A size that does not fit the block (or a
#   private section far larger than the client ever writes, which it parses
#   recursively) now marks the state as corrupt, and the state is ignored.
# - A block larger than the host announced in setupProcessing overflowed the
#   client's scratch buffers (sized to the announcement). They now hold at
#   least 8192 samples, and a block larger still is answered with silence.
# - Mapping the host's channels copied a std::vector on every block: an
#   allocation on the audio thread. It is now read by reference.
#
# The mends are cmake/patches/juce_VST3_Wrapper.patch and
# juce_VST3Common.patch, applied to the copy at configure time
# (cmake/PatchFramework.cmake); the configure fails if one no longer applies
# (a framework update must be looked at, not silently unmended).

include(${CMAKE_CURRENT_LIST_DIR}/PatchFramework.cmake)

set(_vi1_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vi1_client_copy "${CMAKE_BINARY_DIR}/patched/juce_audio_plugin_client")

file(COPY "${_vi1_client_source}/VST3" "${_vi1_client_source}/utility"
          "${_vi1_client_source}/juce_audio_plugin_client_VST3.cpp"
     DESTINATION "${_vi1_client_copy}"
     PATTERN juce_VST3_Wrapper.cpp EXCLUDE  # written mended below
     PATTERN juce_CreatePluginFilter.h EXCLUDE)
# The module's own header includes this one from its original place; a second
# copy would define its function twice (clang keys #pragma once on the path).
file(CONFIGURE OUTPUT "${_vi1_client_copy}/utility/juce_CreatePluginFilter.h"
     CONTENT "#pragma once\n#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>\n")

vi1_patch_framework_file(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp juce_VST3_Wrapper.patch
                         "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp")
# Included by the mended client from beside it (the patch above).
vi1_patch_framework_file(juce_audio_processors/format_types/juce_VST3Common.h juce_VST3Common.patch
                         "${_vi1_client_copy}/VST3/juce_VST3Common.h")

get_target_property(_vi1_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vi1_sources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$"
     "${_vi1_client_copy}/juce_audio_plugin_client_VST3.cpp")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vi1_sources}")
message(STATUS "VST3 client: ${_vi1_sources}")

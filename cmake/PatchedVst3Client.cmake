# The framework's VST3 client appends private data (the bypass switch) to each
# saved state and, when restoring, trusts the 64-bit size field in front of it:
# a project file with a wrong size there makes it read far outside the state
# block and crash the host before the plug-in sees anything. The client is
# compiled from a copy in the build tree in which a size that does not fit the
# block (or a private section far larger than the framework ever writes, which
# it parses recursively) marks the state as corrupt, and the state is ignored.
#
# The copy is made at configure time; the configure fails if the code to mend
# is not found (a framework update must be looked at, not silently unmended).

set(_vi1_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vi1_client_copy "${CMAKE_BINARY_DIR}/patched/juce_audio_plugin_client")

file(COPY "${_vi1_client_source}/VST3" "${_vi1_client_source}/utility"
          "${_vi1_client_source}/juce_audio_plugin_client_VST3.cpp"
     DESTINATION "${_vi1_client_copy}")

file(READ "${_vi1_client_source}/VST3/juce_VST3_Wrapper.cpp" _vi1_wrapper)
set(_vi1_unchecked [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=])
set(_vi1_checked [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // A size that does not fit the block, or a private section far
                // larger than the few dozen bytes written here, is corruption:
                // ignore the whole state instead of reading outside it.
                constexpr uint64 largestPrivateData = 4096;
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64)
                    || privateDataSize > largestPrivateData)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=])
string(REPLACE "${_vi1_unchecked}" "${_vi1_checked}" _vi1_patched "${_vi1_wrapper}")
if(_vi1_patched STREQUAL _vi1_wrapper)
    message(FATAL_ERROR "The VST3 client's private-state code has changed: review cmake/PatchedVst3Client.cmake")
endif()
file(WRITE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new" "${_vi1_patched}")
file(COPY_FILE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new" "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp"
     ONLY_IF_DIFFERENT)
file(REMOVE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new")

get_target_property(_vi1_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vi1_sources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$"
     "${_vi1_client_copy}/juce_audio_plugin_client_VST3.cpp")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vi1_sources}")
message(STATUS "VST3 client: ${_vi1_sources}")

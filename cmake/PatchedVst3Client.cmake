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
# The copy is made at configure time; the configure fails if the code to mend
# is not found (a framework update must be looked at, not silently unmended).

set(_vi1_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vi1_client_copy "${CMAKE_BINARY_DIR}/patched/juce_audio_plugin_client")

file(COPY "${_vi1_client_source}/VST3" "${_vi1_client_source}/utility"
          "${_vi1_client_source}/juce_audio_plugin_client_VST3.cpp"
     DESTINATION "${_vi1_client_copy}")
# The module's own header includes this one from its original place; a second
# copy would define its function twice (clang keys #pragma once on the path).
file(WRITE "${_vi1_client_copy}/utility/juce_CreatePluginFilter.h"
     "#pragma once\n#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>\n")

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
# Replaces `from` by `to` in the variable `text`, failing the configure when
# `from` is not there.
function(_vi1_mend text from to what)
    string(REPLACE "${from}" "${to}" mended "${${text}}")
    if(mended STREQUAL "${${text}}")
        message(FATAL_ERROR "The VST3 client's ${what} code has changed: review cmake/PatchedVst3Client.cmake")
    endif()
    set(${text} "${mended}" PARENT_SCOPE)
endfunction()

set(_vi1_patched "${_vi1_wrapper}")
_vi1_mend(_vi1_patched "${_vi1_unchecked}" "${_vi1_checked}" "private-state")

_vi1_mend(_vi1_patched [=[
        bufferMapper.prepare (bufferSize);
]=] [=[
        // Room for blocks larger than announced (some hosts send them); a
        // block larger still is answered with silence in process().
        scratchBlockSize = jmax (bufferSize, 8192);
        bufferMapper.prepare (scratchBlockSize);
]=] "buffer preparation")

_vi1_mend(_vi1_patched [=[
    ClientBufferMapper bufferMapper;
]=] [=[
    ClientBufferMapper bufferMapper;
    int scratchBlockSize = 0;  // samples the scratch buffers hold
]=] "buffer mapper member")

_vi1_mend(_vi1_patched [=[
        if (data.numSamples != 0 || data.numInputs != 0 || data.numOutputs != 0)
        {
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);]=] [=[
        if (data.numSamples > scratchBlockSize)
        {
            // More than the scratch buffers hold: silence instead of an overflow.
            for (Steinberg::int32 bus = 0; data.outputs != nullptr && bus < data.numOutputs; ++bus)
            {
                auto& out = data.outputs[bus];
                for (Steinberg::int32 ch = 0; ch < out.numChannels; ++ch)
                {
                    if (processSetup.symbolicSampleSize == Vst::kSample32 && out.channelBuffers32 != nullptr && out.channelBuffers32[ch] != nullptr)
                        std::fill_n (out.channelBuffers32[ch], data.numSamples, 0.0f);
                    else if (processSetup.symbolicSampleSize == Vst::kSample64 && out.channelBuffers64 != nullptr && out.channelBuffers64[ch] != nullptr)
                        std::fill_n (out.channelBuffers64[ch], data.numSamples, 0.0);
                }
            }
        }
        else if (data.numSamples != 0 || data.numInputs != 0 || data.numOutputs != 0)
        {
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);]=] "block processing")

_vi1_mend(_vi1_patched [=[#include <juce_audio_processors/format_types/juce_VST3Common.h>]=]
    [=[#include "juce_VST3Common.h"  // the mended copy beside this file]=] "common header include")

file(READ "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h" _vi1_common)
_vi1_mend(_vi1_common [=[            const auto mapping = map[busIndex];]=] [=[            const auto& mapping = map[busIndex];]=]
    "channel mapping")
file(WRITE "${_vi1_client_copy}/VST3/juce_VST3Common.h.new" "${_vi1_common}")
file(COPY_FILE "${_vi1_client_copy}/VST3/juce_VST3Common.h.new" "${_vi1_client_copy}/VST3/juce_VST3Common.h"
     ONLY_IF_DIFFERENT)
file(REMOVE "${_vi1_client_copy}/VST3/juce_VST3Common.h.new")
file(WRITE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new" "${_vi1_patched}")
file(COPY_FILE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new" "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp"
     ONLY_IF_DIFFERENT)
file(REMOVE "${_vi1_client_copy}/VST3/juce_VST3_Wrapper.cpp.new")

get_target_property(_vi1_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vi1_sources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$"
     "${_vi1_client_copy}/juce_audio_plugin_client_VST3.cpp")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vi1_sources}")
message(STATUS "VST3 client: ${_vi1_sources}")

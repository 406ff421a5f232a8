# The framework's LV2 client is compiled from a copy in the build tree, mended
# in two ways (the copy is made at configure time and the configure fails when
# the code to mend is not found, as for the VST3 client):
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

set(_vi1_lv2_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vi1_lv2_copy "${CMAKE_BINARY_DIR}/patched/juce_audio_plugin_client")

file(COPY "${_vi1_lv2_source}/juce_audio_plugin_client_LV2.cpp" DESTINATION "${_vi1_lv2_copy}")
file(READ "${_vi1_lv2_source}/LV2/juce_LV2_Client.cpp" _vi1_lv2_client)
string(REPLACE "\r\n" "\n" _vi1_lv2_client "${_vi1_lv2_client}")  # the framework's file has CRLF line ends

_vi1_mend(_vi1_lv2_client [=[
              " ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"]=] [=[
              " , doap:Project ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"]=] "plug-in type")

_vi1_mend(_vi1_lv2_client [=[
              "\t\tfoaf:homepage <" JucePlugin_ManufacturerWebsite "> ;\n"
              "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"
              "\t] ;\n"]=] [=[
           << (sizeof (JucePlugin_ManufacturerWebsite) > 1 ? "\t\tfoaf:homepage <" JucePlugin_ManufacturerWebsite "> ;\n" : "")
           << (sizeof (JucePlugin_ManufacturerEmail) > 1 ? "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n" : "")
           << "\t] ;\n"]=] "maintainer")

_vi1_mend(_vi1_lv2_client [=[
                os << "\t ;\n"
                      "\tlv2:portProperty lv2:enumeration " << (param.isBoolean() ? ", lv2:toggled " : "") << ";\n"
                      "\tlv2:scalePoint ";]=] [=[
                os << "\t ;\n"
                      "\tlv2:scalePoint ";]=] "parameter scale points")

_vi1_mend(_vi1_lv2_client [=[
              "\t\topts:interface ,\n"
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
              "\t\tui:resize ;\n"]=] [=[
              "\t\topts:interface ,\n"
              "\t\tui:resize ;\n"]=] "editor interfaces")

_vi1_mend(_vi1_lv2_client [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
              "\t\topts:options ;\n\n"]=] [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:options ;\n\n"]=] "editor features")

_vi1_mend(_vi1_lv2_client [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
]=] [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            if (proc.getProgramName (i).isEmpty())
                continue;  // a preset without a name is of no use in a host's list

]=] "presets")

foreach(_vi1_event_port In Out)
    _vi1_mend(_vi1_lv2_client "              \"\\t\\tlv2:name \\\"${_vi1_event_port}\\\" ;\\n\"\n"
        "              \"\\t\\tlv2:name \\\"${_vi1_event_port}\\\" ;\\n\"\n              \"\\t\\tlv2:portProperty lv2:connectionOptional ;\\n\"\n"
        "event port ${_vi1_event_port}")
endforeach()

_vi1_mend(_vi1_lv2_client [=[
    void prepareToWrite()
    {
]=] [=[
    void prepareToWrite()
    {
        if (outputData == nullptr)
        {
            forge.setBuffer (unconnectedOutput.data(), unconnectedOutput.size());
            return;
        }

]=] "event output")

_vi1_mend(_vi1_lv2_client [=[
    LV2_Atom_Sequence* outputData = nullptr;
]=] [=[
    LV2_Atom_Sequence* outputData = nullptr;
    // Where events go while the output port is unconnected (more than the
    // port's declared minimum size).
    alignas (8) std::array<char, 16384> unconnectedOutput {};
]=] "event output buffer")

_vi1_mend(_vi1_lv2_client [=[
//==============================================================================
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
]=] [=[
//==============================================================================
// The URID map for a host that provides none. Such a host cannot send or read
// events either, so only the plug-in's own URIs are ever mapped here; the lock
// serves instances created on different threads.
static const LV2_URID_Map& ownUridMap()
{
    struct Map
    {
        static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& self = *static_cast<Map*> (handle);
            const std::scoped_lock lock { self.mutex };
            return self.ids.emplace (uri, (LV2_URID) self.ids.size() + 1).first->second;
        }

        std::mutex mutex;
        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map feature { this, mapUri };
    };

    static Map map;
    return map.feature;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
]=] "own URID map")

_vi1_mend(_vi1_lv2_client [=[
            if (mapFeature == nullptr)
            {
                // The host doesn't provide the 'urid map' feature
                jassertfalse;
                return nullptr;
            }

            const auto boundedBlockLength = hasFeature (features, LV2_BUF_SIZE__boundedBlockLength);

            if (! boundedBlockLength)
            {
                // The host doesn't provide the 'bounded block length' feature
                jassertfalse;
                return nullptr;
            }

            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);

            if (options == nullptr)
            {
                // The host doesn't provide the 'options' feature
                jassertfalse;
                return nullptr;
            }

            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));

            if (! blockSize.hasValue())
            {
                // The host doesn't specify a maximum block size
                jassertfalse;
                return nullptr;
            }

            return new LV2PluginInstance { sampleRate, *blockSize, pathToBundle, *mapFeature };
]=] [=[
            if (mapFeature == nullptr)
                mapFeature = &ownUridMap();

            // Without the host's largest block: 8192 samples, what the VST3
            // client's scratch buffers hold at least (a larger block costs an
            // allocation).
            constexpr int64_t blockSizeWithoutOption = 8192;
            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);
            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = options != nullptr
                                       ? parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid))
                                       : Optional<int64_t>();

            // A largest block the plug-in would prepare for (every sample of
            // it allocated up front), whatever the host claimed.
            constexpr int64_t largestBlock = 65536;
            const auto announced = blockSize.hasValue() ? *blockSize : blockSizeWithoutOption;
            const auto prepared = announced < 1 ? blockSizeWithoutOption : jmin (announced, largestBlock);

            return new LV2PluginInstance { sampleRate, prepared, pathToBundle, *mapFeature };
]=] "host features")

_vi1_mend(_vi1_lv2_client [=[
        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());
]=] [=[
        // A block larger than prepared for: silence, as the VST3 client
        // answers one (processing it would reallocate on the audio thread).
        if (static_cast<int64_t> (numSteps) > static_cast<int64_t> (processor->getBlockSize()))
        {
            for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                if (auto* out = ports.getBufferForAudioOutput (i))
                    std::fill (out, out + numSteps, 0.0f);
            return;
        }
]=] "block length")

_vi1_mend(_vi1_lv2_client [=[
        String text (static_cast<const char*> (data), (size_t) size);
        MemoryBlock block;
        block.fromBase64Encoding (text);
]=] [=[
        // "<bytes>.<encoded>": the byte count must be digits, at most what
        // the characters after the dot encode (six bits each) and at most
        // 1 MiB (the plug-in's states are a few KiB).
        String text (static_cast<const char*> (data), (size_t) size);
        const auto dot = text.indexOfChar ('.');
        const auto count = text.substring (0, jmax (0, dot));
        constexpr int64 largestState = 1 << 20;
        const auto encodable = (int64) (text.length() - dot - 1) * 6 / 8 + 1;
        if (dot < 1 || dot > 9 || ! count.containsOnly ("0123456789")
            || count.getLargeIntValue() > jmin (largestState, encodable))
            return LV2_STATE_ERR_UNKNOWN;

        MemoryBlock block;
        block.fromBase64Encoding (text);
]=] "state size")

# Nothing asks for the bounded-block-length feature any more.
_vi1_mend(_vi1_lv2_client "static bool hasFeature (" "[[maybe_unused]] static bool hasFeature (" "feature lookup")

file(MAKE_DIRECTORY "${_vi1_lv2_copy}/LV2")
file(WRITE "${_vi1_lv2_copy}/LV2/juce_LV2_Client.cpp.new" "${_vi1_lv2_client}")
file(COPY_FILE "${_vi1_lv2_copy}/LV2/juce_LV2_Client.cpp.new" "${_vi1_lv2_copy}/LV2/juce_LV2_Client.cpp"
     ONLY_IF_DIFFERENT)
file(REMOVE "${_vi1_lv2_copy}/LV2/juce_LV2_Client.cpp.new")

get_target_property(_vi1_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(TRANSFORM _vi1_lv2_sources REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$"
     "${_vi1_lv2_copy}/juce_audio_plugin_client_LV2.cpp")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${_vi1_lv2_sources}")
message(STATUS "LV2 client: ${_vi1_lv2_sources}")

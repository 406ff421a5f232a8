#include "StateFile.h"

#include "plugin/StateBlock.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace StateFile
{
namespace
{
constexpr const char* hostStateTag = "VST3PluginState";  // the hosting layer's document
constexpr const char* componentTag = "IComponent";       // the plug-in's block inside it, base64
constexpr const char* pluginStateTag = "Parameters";     // root of the plug-in's own block

// The plug-in's block as the plug-in side of the hosting layer stores it: our
// block, optionally followed by the framework's private data (a small binary
// tree holding the bypass switch), a 64-bit size and the marker
// "JUCEPrivateData". The marker's size field is checked here: a wrong one
// would send the plug-in's framework reading outside the block.
constexpr const char* privateDataMarker = "JUCEPrivateData";
constexpr size_t largestPrivateData = 4096;  // ours is a few dozen bytes

bool isPluginBlock (const juce::MemoryBlock& block)
{
    const auto markerLength = std::strlen (privateDataMarker);
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());
    if (size >= markerLength + sizeof (juce::uint64)
        && std::memcmp (bytes + size - markerLength, privateDataMarker, markerLength) == 0)
    {
        juce::uint64 privateSize = 0;
        std::memcpy (&privateSize, bytes + size - markerLength - sizeof (juce::uint64), sizeof (juce::uint64));
        privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
        // private data, its size field, the marker, and the zero word before it
        if (privateSize > largestPrivateData
            || privateSize + markerLength + 2 * sizeof (juce::uint64) > (juce::uint64) size)
            return false;
    }
    return vi1::StateBlock::decode (block.getData(), (int) std::min (size, (size_t) std::numeric_limits<int>::max()))
           != nullptr;
}

// The framework's base64 form, "<size>.<characters>", decoded only when the
// size agrees with the characters (6 bits each): the framework's own decoder
// allocates whatever the size says, 4 GB or more for a corrupt one.
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    constexpr int longestSizeField = 9;  // up to 999 999 999 bytes
    const int dot = text.indexOfChar ('.');
    const auto sizeField = text.substring (0, dot);
    if (dot < 1 || dot > longestSizeField || ! sizeField.containsOnly ("0123456789"))
        return false;

    const auto characters = text.substring (dot + 1).trim();
    if (! characters.containsOnly (".+0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        return false;
    const auto declared = (juce::int64) sizeField.getLargeIntValue();
    const auto carried = (juce::int64) characters.length() * 6 / 8;
    if (std::abs (declared - carried) > 1)
        return false;
    return out.fromBase64Encoding (sizeField + "." + characters);
}

// The plug-in's block inside a host state document, or an empty block.
juce::MemoryBlock componentBlockOf (const juce::XmlElement& hostXml)
{
    juce::MemoryBlock inner;
    const auto* component = hostXml.getChildByName (componentTag);
    if (component == nullptr || ! decodeBase64 (component->getAllSubText(), inner))
        return {};
    return inner;
}

// The hosting layer's framing: magic, length, the UTF-8 text, a zero byte.
juce::MemoryBlock encode (const juce::XmlElement& xml)
{
    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine());
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);  // "VC2!"
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return block;
}
}  // namespace

bool toHostState (const void* data, size_t size, juce::MemoryBlock& hostState, juce::String& error)
{
    const auto notAState = [&error]
    {
        error = "not a VI-1 state file";
        return false;
    };

    if (size > (size_t) std::numeric_limits<int>::max())
        return notAState();

    const auto xml = vi1::StateBlock::decode (data, (int) size);
    if (xml == nullptr)
        return notAState();

    if (xml->hasTagName (hostStateTag))
    {
        // The plug-in's block inside must itself be one of ours.
        const auto inner = componentBlockOf (*xml);
        if (inner.isEmpty() || ! isPluginBlock (inner))
            return notAState();

        hostState = encode (*xml);
        return true;
    }

    if (xml->getTagName().equalsIgnoreCase (pluginStateTag))
    {
        if (! isPluginBlock (juce::MemoryBlock (data, size)))
            return notAState();

        // The plug-in's own block: hand it to the plug-in inside the hosting
        // layer's document, as if the host had saved it.
        juce::XmlElement wrapped (hostStateTag);
        wrapped.createNewChildElement (componentTag)
            ->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
        hostState = encode (wrapped);
        return true;
    }

    return notAState();
}

std::unique_ptr<juce::XmlElement> pluginStateXml (const void* hostState, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return nullptr;
    const auto xml = vi1::StateBlock::decode (hostState, (int) size);
    if (xml == nullptr || ! xml->hasTagName (hostStateTag))
        return nullptr;
    const auto inner = componentBlockOf (*xml);
    return vi1::StateBlock::decode (inner.getData(), (int) inner.getSize());
}

bool readProfile (const void* hostState, size_t size, vi1::OctaverProfile& profile)
{
    const auto pluginXml = pluginStateXml (hostState, size);
    return pluginXml != nullptr && vi1::StateBlock::readProfileElement (*pluginXml, profile);
}
}  // namespace StateFile

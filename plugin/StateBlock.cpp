#include "StateBlock.h"

#include "StrictXml.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vi1
{
namespace
{
constexpr uint32_t xmlBlockMagic = 0x21324356;  // "VC2!" little-endian
constexpr int headerBytes = 8;                  // magic and length
constexpr int deepestAcceptedNesting = 64;      // ours is 2 deep (the host's document 2); the parser recurses per level

uint32_t readLittleEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Strict UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates, nothing above U+10FFFF.
bool isValidUtf8 (const uint8_t* s, size_t length) noexcept
{
    size_t i = 0;
    while (i < length)
    {
        const uint8_t lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint32_t codePoint = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            codePoint = lead & 0x1fu;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            codePoint = lead & 0x0fu;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            codePoint = lead & 0x07u;
        }
        else
            return false;

        if (length - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (s[i + k] & 0x3fu);
        }

        static constexpr uint32_t smallestForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallestForLength[extra] || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }
    return true;
}

// Whether the framework can read `text` as a number without overflowing its
// own integer arithmetic: it accumulates an exponent's digits, and an
// integer's, in an int. Longer runs of digits than any real value has (an
// exponent of more than four digits, an integer of more than nine) are no
// number a state of ours holds.
bool isReadableNumberText (const juce::String& text) noexcept
{
    constexpr int longestExponent = 4, longestInteger = 9;
    int run = 0;
    bool inExponent = false;
    for (auto c : text)
    {
        if (c >= '0' && c <= '9')
        {
            if (++run > (inExponent ? longestExponent : longestInteger) && (inExponent || ! text.containsChar ('.')))
                return false;
            continue;
        }
        run = 0;
        if (c == 'e' || c == 'E')
            inExponent = true;
        else if (c != '+' && c != '-')
            inExponent = false;
    }
    return true;
}

float readFiniteAttribute (const juce::XmlElement& element, const char* name, float fallback)
{
    if (! isReadableNumberText (element.getStringAttribute (name)))
        return fallback;
    const double value = element.getDoubleAttribute (name, (double) fallback);
    const auto narrowed = (float) value;
    return std::isfinite (value) && std::isfinite (narrowed) ? narrowed : fallback;
}

// A profile value that learning can produce: finite and within the
// analyser's own range. Anything else is unreadable and takes the default.
float readProfileAttribute (const juce::XmlElement& element, const char* name, float fallback,
                            OctaverProfile::Range range)
{
    const float value = readFiniteAttribute (element, name, fallback);
    return value >= range.lowest && value <= range.highest ? value : fallback;
}
}  // namespace

namespace StateBlock
{
namespace
{
// The framework writes a carriage return in text as it is and reads a written
// one back as a line feed, so a text holding one (from a reference, "&#13;")
// would not survive being written and read again. Line breaks in text are
// therefore read as the framework reads them back: one line feed each.
void readLineBreaksAsWritten (juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            child->setText (child->getText().replace ("\r\n", "\n").replace ("\r", "\n"));
        else
            readLineBreaksAsWritten (*child);
    }
}
}  // namespace

std::unique_ptr<juce::XmlElement> decode (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return nullptr;

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (readLittleEndian32 (bytes) != xmlBlockMagic)
        return nullptr;

    const auto declaredLength = (int32_t) readLittleEndian32 (bytes + 4);
    if (declaredLength <= 0)
        return nullptr;

    const auto length = (size_t) std::min (declaredLength, sizeInBytes - headerBytes);
    const auto* text = bytes + headerBytes;
    if (! isValidUtf8 (text, length))
        return nullptr;
    if (! StrictXml::isPlainDocument (reinterpret_cast<const char*> (text), length, deepestAcceptedNesting))
        return nullptr;

    auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (text), (int) length));
    if (xml != nullptr)
        readLineBreaksAsWritten (*xml);
    return xml;
}

// A plain decimal number, as the framework writes a value ("50", "0.5",
// "1e-05"): optional sign, digits with at most one point, an optional
// exponent. The framework would read "abc" or "" as 0 and "0x10" as 0, and a
// value it cannot read must restore as the default instead.
bool isDecimalNumberText (const juce::String& text) noexcept
{
    // Byte by byte: every character that can belong to a number is ASCII,
    // and a byte of a multi-byte character never equals one.
    const auto trimmed = text.trim();
    const char* p = trimmed.toRawUTF8();
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    if (*p == '+' || *p == '-')
        ++p;
    int mantissaDigits = 0;
    bool point = false;
    for (;; ++p)
    {
        if (isDigit (*p))
            ++mantissaDigits;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }
    if (mantissaDigits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! isDigit (*p))
            return false;
        while (isDigit (*p))
            ++p;
    }
    return *p == 0;
}

juce::ValueTree parameterTreeFrom (const juce::XmlElement& xml)
{
    juce::ValueTree restored (parameterTreeType);
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);

    for (int i = restored.getNumChildren(); --i >= 0;)
        if (restored.getChild (i).getType().toString().equalsIgnoreCase (profileTag))
            restored.removeChild (i, nullptr);

    // No NaN may reach the host, the editor or the next saved project, and a
    // value that is no number restores as the control's default.
    static const juce::Identifier valueProperty ("value");
    for (auto child : restored)
        if (child.hasProperty (valueProperty)
            && (! isDecimalNumberText (child.getProperty (valueProperty).toString())
                || ! isReadableNumberText (child.getProperty (valueProperty).toString())
                || ! std::isfinite ((double) child.getProperty (valueProperty))))
            child.removeProperty (valueProperty, nullptr);

    return restored;
}

std::unique_ptr<juce::XmlElement> createProfileElement (const OctaverProfile& profile)
{
    auto element = std::make_unique<juce::XmlElement> (profileTag);
    element->setAttribute ("f0_min", (double) profile.f0_min);
    element->setAttribute ("f0_max", (double) profile.f0_max);
    element->setAttribute ("f0_median", (double) profile.f0_median);
    element->setAttribute ("nf_db", (double) profile.nf_db);
    element->setAttribute ("rise_ms", (double) profile.rise_ms);
    element->setAttribute ("bright", (double) profile.bright);
    element->setAttribute ("valid", 1);
    return element;
}

bool readProfileElement (const juce::XmlElement& root, OctaverProfile& profile)
{
    const juce::XmlElement* element = nullptr;
    for (auto* child : root.getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (profileTag))
        {
            element = child;
            break;
        }
    }

    if (element == nullptr || ! element->hasAttribute ("valid"))
        return false;

    const OctaverProfile defaults;
    OctaverProfile read;
    read.f0_min = readProfileAttribute (*element, "f0_min", defaults.f0_min, OctaverProfile::pitchRange);
    read.f0_max = readProfileAttribute (*element, "f0_max", defaults.f0_max, OctaverProfile::pitchRange);
    read.f0_median = readProfileAttribute (*element, "f0_median", defaults.f0_median, OctaverProfile::pitchRange);
    read.nf_db = readProfileAttribute (*element, "nf_db", defaults.nf_db, OctaverProfile::noiseFloorRange);
    read.rise_ms = readProfileAttribute (*element, "rise_ms", defaults.rise_ms, OctaverProfile::riseRange);
    read.bright = readProfileAttribute (*element, "bright", defaults.bright, OctaverProfile::brightRange);

    if (! isReadableNumberText (element->getStringAttribute ("valid")) || element->getIntAttribute ("valid") == 0)
        return false;

    read.valid = true;
    profile = read;
    return true;
}
}  // namespace StateBlock

}  // namespace vi1

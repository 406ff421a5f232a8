#pragma once

#include "engine/OctaverProfile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace vi1
{
// The pieces of the saved state block: the framework's XML-in-binary layout
// (magic "VC2!", length, UTF-8 XML, zero byte) holding the parameter tree and
// an optional "OCTAVER_PROFILE" element.
namespace StateBlock
{
inline constexpr const char* profileTag = "OCTAVER_PROFILE";

// Decodes a state block written by copyXmlToBinary. Returns null for anything
// unreadable: too short, wrong magic, zero or negative length, text that is
// not UTF-8, or anything but the plain XML states are written in (no document
// type, no entity reference beyond the predefined and numeric ones, no
// nesting deeper than any state of ours, no repeated attribute, no text
// mixed with elements; see StrictXml). A length
// field larger than the data is cut to the data. A line break in text is
// read as one line feed, as the framework reads back text it has written.
std::unique_ptr<juce::XmlElement> decode (const void* data, int sizeInBytes);

// The root tag of the parameter tree in a state block.
inline constexpr const char* parameterTreeType = "Parameters";

// The parameter tree to restore from a decoded state: the document without
// any profile element (the profile lives in the processor, and a save writes
// only the one built from it), and without values that are not finite
// numbers ("nan", "inf"), which makes those parameters take their defaults.
juce::ValueTree parameterTreeFrom (const juce::XmlElement& xml);

// The "OCTAVER_PROFILE" element for a profile, attributes in their fixed order.
std::unique_ptr<juce::XmlElement> createProfileElement (const OctaverProfile& profile);

// Reads the first "OCTAVER_PROFILE" child of root (tag case ignored). Returns
// true and fills `profile` only for an element whose "valid" attribute is
// present and reads as a non-zero integer. Missing values, non-finite ones and
// values that learning cannot produce take the invalid profile's defaults.
bool readProfileElement (const juce::XmlElement& root, OctaverProfile& profile);
}  // namespace StateBlock

}  // namespace vi1

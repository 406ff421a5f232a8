// Saving and restoring the processor's state: the parameter tree and, once
// learn mode has produced one, the learned profile.

#include "RuriVoruvivAudioProcessor.h"

#include "PluginState.h"

#include <cmath>

namespace
{
constexpr const char* parameterStateType = "Parameters";

// The restored tree without any profile element: the profile lives in the
// processor, and a save writes only the one built from it.
juce::ValueTree parameterTreeFrom (const juce::XmlElement& xml)
{
    juce::ValueTree restored (parameterStateType);
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);

    for (int i = restored.getNumChildren(); --i >= 0;)
        if (restored.getChild (i).getType().toString().equalsIgnoreCase (PluginState::profileTag))
            restored.removeChild (i, nullptr);

    // A value that is not a finite number ("nan", "inf") is unreadable: with
    // the value gone the parameter takes its default, and no NaN ever reaches
    // the host, the editor or the next saved project.
    static const juce::Identifier valueProperty ("value");
    for (auto child : restored)
        if (child.hasProperty (valueProperty) && ! std::isfinite ((double) child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);

    return restored;
}
} // namespace

void RuriVoruvivAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (parameterStateType);

    const OctaverProfile profile = storedProfile.get();
    if (profile.valid)
        xml->addChildElement (PluginState::createProfileElement (profile).release());

    copyXmlToBinary (*xml, destination);
}

void RuriVoruvivAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = PluginState::decodeStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A glide after a learn would otherwise go on moving "gate" and "sens"
    // away from the values just restored.
    ramp.cancel();

    if (xml->getTagName().equalsIgnoreCase (parameterStateType))
        parameters.replaceState (parameterTreeFrom (*xml));

    OctaverProfile profile;
    if (PluginState::readProfileElement (*xml, profile))
        storedProfile.storeAndHandOver (profile);
}

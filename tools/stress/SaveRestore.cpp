// The save/restore round trip: save -> restore into a target -> (messages)
// -> save again must show the saved parameter values through the host, give
// the same state, and keep the learned profile. The operations that make
// one, into the same instance or into a fresh one that takes over.

#include "StressHost.h"

#include "../host/StateFile.h"
#include "../host/Vst3Host.h"

#include <optional>

namespace Stress
{
namespace
{
// The plug-in keeps its values on steps of 0.1 (of 0 ... 100) while the host
// remembers the unrounded value it sent: half a step apart is the same value.
constexpr float parameterTolerance = 0.5f * 0.1f / 100.0f + 1.0e-6f;  // normalised

// The plug-in's own state block inside the host's saved state.
std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState)
{
    return StateFile::pluginStateXml (hostState.getData(), hostState.getSize());
}

juce::String controllerStateText (const juce::MemoryBlock& hostState)
{
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (wrapper == nullptr || wrapper->getChildByName ("IEditController") == nullptr)
        return {};
    return wrapper->getChildByName ("IEditController")->getAllSubText();
}

const juce::XmlElement* profileOf (const juce::XmlElement& state)
{
    for (auto* child : state.getChildIterator())
        if (child->hasTagName ("OCTAVER_PROFILE"))
            return child;
    return nullptr;
}

// A parameter's value as the plug-in's own state holds it, normalised as
// the host sees it; nothing when the state holds no readable value.
std::optional<float> stateValue (const juce::XmlElement* state, size_t index)
{
    const auto& row = vi1::controlTable[index];
    if (state != nullptr)
        for (auto* child : state->getChildIterator())
            if (child->getStringAttribute ("id") == row.id && child->hasAttribute ("value"))
            {
                const double plain = child->getDoubleAttribute ("value");
                if (row.isSwitch)
                    return plain >= 0.5 ? 1.0f : 0.0f;
                return (float) ((plain - row.minimum) / (row.maximum - row.minimum));
            }
    return std::nullopt;
}

juce::String shortened (const juce::String& text, int length = 700)
{
    return text.length() > length ? text.substring (0, length) + " ..." : text;
}
}  // namespace

// The host hears asynchronously of what the plug-in changes itself (the
// glide of "gate" and "sens" after a learn, learn mode switching off): a
// round trip that does not hold is tried once more after such a change has
// had time to end (700 ms); a restore that really loses something fails
// both times.
void StressHost::checkSaveRestore (juce::AudioPluginInstance& target, int pumpMilliseconds, const juce::String& context)
{
    auto problem = trySaveRestore (target, pumpMilliseconds, context);
    if (problem.first.isNotEmpty())
    {
        history.note ("save-restore repeated after 700 ms of messages: " + problem.first);
        Vst3Host::pumpMessages (700);
        problem = trySaveRestore (target, pumpMilliseconds, context);
    }
    if (problem.first.isNotEmpty())
        history.fail (problem.first, problem.second);
}

// One round trip; returns the first problem (title, detail) or empties.
std::pair<juce::String, juce::String> StressHost::trySaveRestore (juce::AudioPluginInstance& target,
                                                                  int pumpMilliseconds, const juce::String& context)
{
    const bool same = &target == plugin.get();

    const auto before = valuesOf (*plugin);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    target.setStateInformation (saved.getData(), (int) saved.getSize());
    if (pumpMilliseconds > 0)
        Vst3Host::pumpMessages (pumpMilliseconds);
    const auto after = valuesOf (target);
    juce::MemoryBlock resaved;
    target.getStateInformation (resaved);
    counts.hostCalls += 3;
    ++counts.saveRestores;

    history.note ("save-restore into " + juce::String (same ? "the same instance" : "a fresh instance") + context
                  + (pumpMilliseconds > 0
                         ? ", " + juce::String (pumpMilliseconds) + " ms of messages before saving again"
                         : juce::String()));

    const auto first = pluginStateXml (saved), second = pluginStateXml (resaved);

    // What was saved is what the plug-in's own state holds. The host's view
    // of the saving instance is no reference for it: the plug-in switches
    // learn mode off and glides "gate" and "sens" from its own message
    // thread, and on Linux, with no run loop of the host's attached (no
    // editor open), that is not the host's thread, so the host's copy of
    // such a value can miss the change.
    for (size_t i = 0; i < parameterCount; ++i)
    {
        const float reference = stateValue (first.get(), i).value_or (before[i]);
        if (std::abs (reference - after[i]) > parameterTolerance)
            return { "parameter changed by save/restore" + context,
                     juce::String (vi1::ParameterIds::all[i]) + ": " + juce::String (reference, 6) + " saved, "
                         + juce::String (after[i], 6) + " after restoring into "
                         + (same ? "the same instance" : "a fresh instance") + " (the saving instance's host showed "
                         + juce::String (before[i], 6) + ")" };
    }

    if (first == nullptr || second == nullptr)
        return { "saved state unreadable", "a state block of " + juce::String ((int) saved.getSize()) + " / "
                                               + juce::String ((int) resaved.getSize()) + " bytes" };
    if (profileOf (*first) != nullptr && profileOf (*second) == nullptr)
        return { "OCTAVER_PROFILE lost by save/restore" + context,
                 "saved: " + profileOf (*first)->toString (juce::XmlElement::TextFormat().singleLine()) };
    if (! first->isEquivalentTo (second.get(), false))
        return { "state changed by save/restore" + context,
                 "saved " + shortened (first->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()))
                     + "\n    saved again "
                     + shortened (second->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())) };
    if (controllerStateText (saved) != controllerStateText (resaved))
        return { "controller state changed by save/restore" + context, "the IEditController part differs" };
    return {};
}

//==============================================================================
void StressHost::saveRestore()
{
    checkSaveRestore (*plugin, random.chance (0.3) ? random.integer (1, 30) : 0, {});
}

void StressHost::saveRestoreFresh()
{
    const bool preparedFirst = random.chance (0.5);
    auto fresh = freshInstance (preparedFirst);
    if (fresh == nullptr)
        return;
    checkSaveRestore (*fresh, random.chance (0.3) ? random.integer (1, 30) : 0, {});
    if (! preparedFirst)
    {
        fresh->prepareToPlay (rate, announced);
        ++counts.hostCalls;
    }
    history.note ("the fresh instance takes over; the old one is destroyed");
    adopt (std::move (fresh));
    active = true;
}
}  // namespace Stress

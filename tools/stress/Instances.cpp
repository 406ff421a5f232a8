// The plug-in's instances: created, prepared, released and replaced, and the
// operations that make instances of their own beside the current one.

#include "StressHost.h"

#include "../host/Vst3Host.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace Stress
{
namespace
{
constexpr int freshInstanceProcessLimit = 1024;  // samples; the block size JUCE's host sets up on creation
}

// The instance is created at the host's current rate and announced block size. The count goes up
// even when creation fails, and a failure is recorded with the format's message before null is
// returned.
StressHost::Instance StressHost::createInstance()
{
    juce::String message;
    auto instance = format.createInstanceFromDescription (description, rate, announced, message);
    ++counts.instancesCreated;
    ++counts.hostCalls;
    if (instance == nullptr)
        history.fail ("instance creation failed", message);
    return instance;
}

// The layout is set to the host's channel count. A refused layout is recorded but does not stop
// the instance from being returned. With prepared, prepareToPlay uses the host's current rate and
// block size.
StressHost::Instance StressHost::freshInstance (bool prepared)
{
    auto fresh = createInstance();
    if (fresh == nullptr)
        return nullptr;
    setLayout (*fresh, channels);
    if (prepared)
    {
        fresh->prepareToPlay (rate, announced);
        ++counts.hostCalls;
    }
    return fresh;
}

// The previous instance goes when plugin is reassigned. The parameter list is rebuilt from the new
// instance, and the huge-input mark is cleared because it describes the old one.
void StressHost::adopt (Instance instance)
{
    hadHugeInput = false;
    plugin = std::move (instance);
    parameters = parametersOf (*plugin);
}

// Every attempt counts as a host call. A refusal is recorded as mono for 1 channel and stereo
// otherwise.
bool StressHost::setLayout (juce::AudioPluginInstance& instance, int channelCount)
{
    ++counts.hostCalls;
    if (Vst3Host::setChannelLayout (instance, channelCount))
        return true;
    history.fail ("bus layout refused", juce::String (channelCount == 1 ? "mono" : "stereo") + " in and out");
    return false;
}

// prepareToPlay on the current instance. An exception is a failure; the
// instance it leaves behind is replaced by a fresh one.
bool StressHost::prepare (double newRate, int newAnnounced)
{
    ++counts.prepares;
    ++counts.hostCalls;
    try
    {
        plugin->prepareToPlay (newRate, newAnnounced);
        // The host's rate and block size change only after prepareToPlay returns, so after a throw
        // they still hold the old values until the recovery below.
        rate = newRate;
        announced = newAnnounced;
        active = true;
        return true;
    }
    catch (const std::exception& e)
    {
        history.fail ("prepareToPlay threw", "prepareToPlay (" + juce::String (newRate) + " Hz, "
                                                 + juce::String (newAnnounced) + ") threw " + typeid (e).name() + ": "
                                                 + e.what());
    }
    catch (...)
    {
        history.fail ("prepareToPlay threw", "prepareToPlay (" + juce::String (newRate) + " Hz) threw something");
    }

    // Recovery goes back to 48000 Hz and 512 samples on a new, prepared instance. It returns false
    // even when recovery works, because the requested prepare did not. If creation fails, the old
    // instance stays and active is left as it was.
    history.note ("the instance is replaced after the exception");
    rate = 48000.0;
    announced = 512;
    auto fresh = createInstance();
    if (fresh == nullptr)
        return false;
    adopt (std::move (fresh));
    setLayout (*plugin, channels);
    plugin->prepareToPlay (rate, announced);
    active = true;
    return false;
}

void StressHost::release()
{
    plugin->releaseResources();
    active = false;
    ++counts.hostCalls;
}

//==============================================================================
// Instances created and destroyed in a row, each used a little, while the
// current one stays; now and then the last one takes over from it.
void StressHost::instances()
{
    const int count = random.integer (1, 4);
    history.note ("create " + juce::String (count) + " instance(s) in a row");
    std::vector<Instance> made;
    for (int i = 0; i < count; ++i)
    {
        auto fresh = createInstance();
        // An instance that cannot be created ends the operation; the ones already made are
        // destroyed with made.
        if (fresh == nullptr)
            return;
        switch (random.integer (0, 3))
        {
            case 0:
                break;
            case 1:
            {
                // Uses a random layout, rate and announced size, independent of the host's own,
                // then runs one block through this instance.
                setLayout (*fresh, random.chance (0.5) ? 1 : 2);
                fresh->prepareToPlay (random.pick (standardRates), random.pick (announcedBlocks));
                ++counts.hostCalls;
                history.note ("a block through instance " + juce::String (i + 1) + " of the row");
                runBlock (*fresh, random.blockSizeUpTo (fresh->getBlockSize()), signals.ordinary(), false);
                break;
            }
            case 2:
            {
                juce::MemoryBlock state;
                // Copies the current instance's state into the new one: two host calls.
                plugin->getStateInformation (state);
                fresh->setStateInformation (state.getData(), (int) state.getSize());
                counts.hostCalls += 2;
                break;
            }
            default:
            {
                // JUCE's host drops a block sent before prepareToPlay.
                juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, 64);
                fresh->processBlock (block, midi);
                ++counts.hostCalls;
                break;
            }
        }
        made.push_back (std::move (fresh));
    }

    // With probability 0.3, the last instance made takes over. It is released, given the host's
    // layout, checked for save and restore, prepared at the host's rate and block size, then
    // adopted.
    if (random.chance (0.3))
    {
        auto next = std::move (made.back());
        made.pop_back();
        next->releaseResources();
        setLayout (*next, channels);
        checkSaveRestore (*next, 0, {});
        next->prepareToPlay (rate, announced);
        ++counts.hostCalls;
        history.note ("the last of the row takes over; the old instance is destroyed");
        adopt (std::move (next));
        active = true;
    }

    // The remaining instances are destroyed in a shuffled order rather than the order they were
    // made.
    std::shuffle (made.begin(), made.end(), random.engine());
    history.note ("destroy the row in another order");
    made.clear();
    counts.hostCalls += count;
}

// A host that skips setActive: process() on a fresh instance straight after
// creation (JUCE's host has called setupProcessing, nothing more).
void StressHost::unpreparedProcess()
{
    auto fresh = createInstance();
    if (fresh == nullptr)
        return;
    // The visitor takes the VST3 IComponent of the client. For a client that is not VST3 it stays
    // null, which is reported below as no IAudioProcessor.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    fresh->getExtensions (finder);
    auto* component = finder.component;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // A successful queryInterface hands back a reference, which is released right after process.
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk
        || processor == nullptr)
    {
        history.fail ("no IAudioProcessor", "the component of a fresh instance has no IAudioProcessor");
        return;
    }

    // The block is kept within 1024 samples, the size a freshly created instance is set up for.
    const int numSamples = random.blockSizeUpTo (freshInstanceProcessLimit);
    const auto content = signals.fill (signals.ordinary(), numSamples, 2, rate);
    auto& inputs = signals.samples();
    // The output is a separate buffer cleared to zeros, so any sample the plug-in leaves unwritten
    // reads as silence.
    juce::AudioBuffer<float> output (2, numSamples);
    output.clear();
    float* inputPointers[2] = { inputs.getWritePointer (0), inputs.getWritePointer (1) };
    float* outputPointers[2] = { output.getWritePointer (0), output.getWritePointer (1) };
    Steinberg::Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputPointers;
    outBus.channelBuffers32 = outputPointers;
    // One stereo 32-bit bus in and one out, in realtime mode. The other ProcessData fields keep
    // their defaults.
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;

    const auto blockDescription = juce::String (numSamples) + " samples, 2 ch, " + content + ", before any setActive";
    history.note ("IAudioProcessor::process on a fresh instance: " + blockDescription);
    // The result of process is not examined; only the output samples are checked.
    processor->process (data);
    processor->release();
    ++counts.blocks;
    counts.hostCalls += 2;
    checkOutput (output, numSamples, blockDescription);
}
}  // namespace Stress

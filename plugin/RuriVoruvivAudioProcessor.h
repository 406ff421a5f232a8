#pragma once

#include "learn/LearnController.h"
#include "learn/ParameterRamp.h"
#include "learn/ProfileStore.h"

#include "Controls.h"

#include "engine/OctaverDsp.h"
#include "engine/OutputStage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace vi1
{
// VI-1: tracks the pitch of a monophonic bass and adds voices one and two
// octaves below. One input and one output bus of the same width (mono or
// stereo), no MIDI, no latency.
class RuriVoruvivAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    RuriVoruvivAudioProcessor();
    ~RuriVoruvivAudioProcessor() override;

    //==========================================================================
    const juce::String getName() const override { return "VI-1"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;  // made with the editor's code

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    //==========================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    //==========================================================================
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    // Learn poll, every 50 ms on the message thread.
    void timerCallback() override { learnController.poll(); }

    // What the editor reads, without locks: the parameters (through
    // attachments), the meter level, the capture's progress, whether a
    // learned profile is in force and why a capture found none.
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    float getOutputPeak() const noexcept { return output.outputPeak.load (std::memory_order_relaxed); }
    const LearnAnalyser& getAnalyser() const noexcept { return dsp.analyser; }
    const ProfileStore& getStoredProfile() const noexcept { return storedProfile; }
    const LearnController& getLearnController() const noexcept { return learnController; }

private:
    friend struct ProcessorProbe;  // the tests' view of the engine and the ramp

    // The block processing with explicit channel counts; processBlock passes
    // the bus layout's. Copes with unequal counts and with no input channels.
    void renderBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept;

    // Live parameter values, looked up once so the audio thread never
    // searches the tree: one per control, in controlTable's order. Any may be
    // null; every read has the control's fallback.
    using RawParameters = std::array<std::atomic<float>*, controlCount>;

    // The control's live value, or its fallback when missing or not a number.
    float readControl (Control control) const noexcept;

    void handleLearnRequests() noexcept;

    juce::AudioProcessorValueTreeState parameters;
    OctaverDsp dsp;
    RawParameters raw {};
    std::atomic<bool> startLearnRequest { false };  // set by the learn poll, consumed at block start
    std::atomic<bool> stopLearnRequest { false };
    // Set once prepareToPlay has sized every buffer for a supported rate;
    // release/acquire so the audio thread sees the prepared engine.
    std::atomic<bool> prepared { false };
    OutputStage output;
    ProfileStore storedProfile { dsp.pendingProfile };
    ParameterRamp ramp;
    LearnController learnController { dsp.analyser, storedProfile, ramp, startLearnRequest, stopLearnRequest };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuriVoruvivAudioProcessor)
};

}  // namespace vi1

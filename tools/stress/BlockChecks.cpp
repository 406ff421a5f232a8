// One block through an instance, and the checks every block gets: no heap
// allocation by the plug-in inside processBlock, every output sample finite,
// normal and within full scale, and a bypassed block handed back untouched.

#include "StressHost.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace Stress
{
namespace
{
// Outside the rates it supports, the plug-in hands its input back untouched.
constexpr double lowestSupportedRate = 8000.0, highestSupportedRate = 768000.0;
}  // namespace

// Returns the output's peak.
float StressHost::runBlock (juce::AudioPluginInstance& instance, int numSamples, Input input, bool bypassedCall,
                            bool automateLearn)
{
    // The channel count comes from the instance's outputs. fill writes numSamples of the chosen
    // input into the signals buffer at the host's current rate, and returns a text of what it
    // wrote for the description.
    const int channelCount = instance.getTotalNumOutputChannels();
    const auto content = signals.fill (input, numSamples, channelCount, rate);
    // Only the current instance is marked as having had huge input. checkOutput later uses the
    // mark to name it in a non-finite failure, and adopt clears it for a new instance.
    if (&instance == plugin.get() && input == Input::huge)
        hadHugeInput = true;
    // Parameter automation is applied only to the current instance, before its input is copied in.
    if (&instance == plugin.get())
        automate (automateLearn);

    // The input is copied into io rather than processed in place, so the signals buffer keeps the
    // untouched input that checkBypassed compares against.
    for (int ch = 0; ch < channelCount; ++ch)
        io.copyFrom (ch, 0, signals.samples(), ch, 0, numSamples);
    // block points at io's channel memory without owning it, limited to channelCount channels and
    // numSamples samples.
    juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channelCount, numSamples);

    const auto description = juce::String (numSamples) + " samples at " + juce::String (instance.getSampleRate())
                             + " Hz (announced " + juce::String (instance.getBlockSize()) + "), "
                             + juce::String (channelCount) + " ch, " + content
                             + (bypassedCall ? ", processBlockBypassed" : "");
    // The block is noted before it is processed, so if processBlock crashes, the crash report
    // names it.
    history.note ("block: " + description, true);

    // The block's description is built before the probe starts, so its string allocations fall
    // outside the window, which covers only the one processBlock or processBlockBypassed call.
    AllocationProbe::begin();
    if (bypassedCall)
        instance.processBlockBypassed (block, midi);
    else
        instance.processBlock (block, midi);
    const auto allocations = AllocationProbe::end (bundleMarker);

    ++counts.blocks;
    ++counts.hostCalls;
    // Processed time adds up per block; for example, 512 samples at 48000 Hz add about 0.0107
    // seconds.
    counts.audioSeconds += numSamples / instance.getSampleRate();
    checkAllocations (allocations, description);

    auto* bypass = instance.getBypassParameter();
    const double blockRate = instance.getSampleRate();
    // A block counts as bypassed when the bypass parameter is at 0.5 or more, or when the
    // instance's rate lies outside 8000 to 768000 Hz. At 4000 Hz, for instance, the output must
    // equal the input even with bypass off.
    const bool bypassed = (bypass != nullptr && bypass->getValue() >= 0.5f)
                          || ! (blockRate >= lowestSupportedRate && blockRate <= highestSupportedRate);
    const float peak = bypassed
                           ? checkBypassed (block, numSamples, description)
                           : checkOutput (block, numSamples, description, &instance == plugin.get() && hadHugeInput);
    if (options.trace)
        std::cout << "    output peak " << peak << (bypassed ? " (bypassed)" : "") << "\n";
    return peak;
}

// Plug-in allocations fail the run unless tolerated, host allocations are counted per site, and
// unattributed ones are only counted.
void StressHost::checkAllocations (const AllocationProbe::Report& report, const juce::String& description)
{
    for (const auto& allocation : report.recorded)
    {
        switch (allocation.side)
        {
            case AllocationProbe::Side::plugin:
                if (isTolerated (allocation.site))
                {
                    ++counts.toleratedAllocations;
                    ++toleratedAllocationSites[allocation.site];
                }
                else
                {
                    // The failure's name includes the site, so History groups failures by site and
                    // keeps examples for each one separately.
                    history.fail ("heap allocation by the plug-in in processBlock at " + allocation.site,
                                  "in a block of " + description + ":\n        " + allocation.stack);
                }
                break;
            case AllocationProbe::Side::host:
                ++counts.hostAllocations;
                ++hostAllocationSites[allocation.site];
                break;
            case AllocationProbe::Side::unknown:
                ++counts.unattributedAllocations;
                break;
        }
    }
    // Allocations the probe counted but did not record are unattributed. With a total of 5 and 3
    // recorded, 2 more are added.
    counts.unattributedAllocations += report.total - (int) report.recorded.size();
}

// Matches by substring: the fragment "resize" tolerates any site whose name contains it. With no
// --tolerate-allocation options, nothing is tolerated.
bool StressHost::isTolerated (const juce::String& site) const
{
    for (const auto& fragment : options.toleratedAllocations)
        if (site.contains (fragment))
            return true;
    return false;
}

// Each kind of fault is reported at most once per block through its flag, but the scan goes on to
// the end so the peak covers every finite sample.
float StressHost::checkOutput (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description,
                               bool afterHugeInput)
{
    float peak = 0.0f;
    bool nonFinite = false, denormal = false, overFullScale = false;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const float* samples = block.getReadPointer (ch);
        for (int n = 0; n < numSamples; ++n)
        {
            const float x = samples[n];
            const auto where =
                "channel " + juce::String (ch) + " sample " + juce::String (n) + " = " + juce::String (x, 9);
            // A non-finite sample marks the host as poisoned and skips the later checks, so it
            // never reaches the peak.
            if (! std::isfinite (x))
            {
                if (! nonFinite)
                    history.fail (afterHugeInput ? "non-finite output sample (the instance has had huge input)"
                                                 : "non-finite output sample",
                                  where + " in a block of " + description);
                nonFinite = true;
                poisoned = true;
                continue;
            }
            if (std::fpclassify (x) == FP_SUBNORMAL)
            {
                if (! denormal)
                    history.fail ("denormal output sample", where + " in a block of " + description);
                denormal = true;
            }
            // The limit is strict: exactly plus or minus 1.0 passes.
            if (std::abs (x) > 1.0f)
            {
                if (! overFullScale)
                    history.fail ("output sample beyond full scale", where + " in a block of " + description);
                overFullScale = true;
            }
            peak = std::max (peak, std::abs (x));
        }
    }
    return peak;
}

// Bypassed, or at a rate it does not support, the plug-in hands the input
// back untouched.
float StressHost::checkBypassed (const juce::AudioBuffer<float>& block, int numSamples, const juce::String& description)
{
    // memcmp compares bits, so any change fails the check, even 0.0 turning into -0.0. The loop
    // stops at the first altered channel, which gives one failure per block.
    ++counts.bypassedBlocks;
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        if (std::memcmp (block.getReadPointer (ch), signals.samples().getReadPointer (ch),
                         sizeof (float) * (size_t) numSamples)
            != 0)
        {
            history.fail ("bypassed block altered",
                          "channel " + juce::String (ch) + " of a block that should pass untouched: " + description);
            break;
        }
    }
    // The returned peak is JUCE's magnitude over all channels of the output.
    return block.getMagnitude (0, numSamples);
}

// A few ordinary blocks, as a host plays on between other operations.
void StressHost::play (int numBlocks, Input input)
{
    // Each block is a random size up to the announced block size, processed with processBlock.
    for (int b = 0; b < numBlocks; ++b)
        runBlock (*plugin, random.blockSizeUpTo (announced), input, false);
}
}  // namespace Stress

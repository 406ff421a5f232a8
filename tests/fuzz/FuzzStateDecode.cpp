// Any bytes into the state-block decoder: it never crashes, and whatever it
// accepts survives being written again as a state block and decoded again.

#include "FuzzHarness.h"

#include "plugin/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return 0;

    const auto xml = vi1::StateBlock::decode (data, (int) size);
    if (xml == nullptr)
        return 0;

    juce::MemoryBlock again;
    juce::AudioProcessor::copyXmlToBinary (*xml, again);
    const auto decodedAgain = vi1::StateBlock::decode (again.getData(), (int) again.getSize());

    FuzzHarness::check (decodedAgain != nullptr, "a decoded block, written again, no longer decodes");
    FuzzHarness::check (xml->isEquivalentTo (decodedAgain.get(), false),
                        "a decoded block, written again and decoded, differs from the first decode");
    return 0;
}

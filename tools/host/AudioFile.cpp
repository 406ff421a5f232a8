#include "AudioFile.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace AudioFile
{
namespace
{
constexpr int framesPerChunk = 65536;

// The most frames a file of this size can hold at the reader's sample size:
// every frame takes at least channels x bits / 8 bytes of the file.
juce::int64 framesTheFileCanHold (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto bytesPerFrame = (juce::int64) reader.numChannels * std::max (1, (int) reader.bitsPerSample / 8);
    return file.getSize() / std::max<juce::int64> (1, bytesPerFrame);
}
// The channel count a WAV ("fmt ") or AIFF ("COMM") header declares, read
// before the framework's reader sees the file (its WAV reader misbehaves on
// absurd channel counts), or -1 where no such header is found early on.
int declaredChannels (const juce::File& file)
{
    constexpr int bytesToSearch = 65536;
    juce::MemoryBlock head;
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return -1;
        head.setSize ((size_t) std::min<juce::int64> (bytesToSearch, in.getTotalLength()));
        in.read (head.getData(), (int) head.getSize());
    }
    const auto* bytes = static_cast<const juce::uint8*> (head.getData());
    const auto size = head.getSize();
    if (size < 12)
        return -1;

    const bool wav = (std::memcmp (bytes, "RIFF", 4) == 0 || std::memcmp (bytes, "RF64", 4) == 0)
                     && std::memcmp (bytes + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (bytes, "FORM", 4) == 0
                      && (std::memcmp (bytes + 8, "AIFF", 4) == 0 || std::memcmp (bytes + 8, "AIFC", 4) == 0);
    if (! wav && ! aiff)
        return -1;

    // Walk the chunks: WAV sizes are little-endian, AIFF sizes big-endian,
    // both padded to even lengths.
    for (size_t at = 12; at + 8 <= size;)
    {
        const auto* chunk = bytes + at;
        const juce::uint32 chunkSize = wav ? juce::ByteOrder::littleEndianInt (chunk + 4) : juce::ByteOrder::bigEndianInt (chunk + 4);
        if (wav && std::memcmp (chunk, "fmt ", 4) == 0 && at + 8 + 4 <= size)
            return (int) juce::ByteOrder::littleEndianShort (chunk + 8 + 2);
        if (aiff && std::memcmp (chunk, "COMM", 4) == 0 && at + 8 + 2 <= size)
            return (int) juce::ByteOrder::bigEndianShort (chunk + 8);
        at += 8 + (size_t) chunkSize + (chunkSize & 1u);
    }
    return -1;
}
} // namespace

bool read (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such audio file: " + file.getFullPathName();
        return false;
    }

    if (declaredChannels (file) > largestChannelCount)
    {
        error = juce::String (declaredChannels (file)) + " channels in " + file.getFullPathName() + " (at most "
                + juce::String (largestChannelCount) + ")";
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1)
    {
        error = "cannot read audio from " + file.getFullPathName();
        return false;
    }
    if (reader->numChannels > (unsigned int) largestChannelCount)
    {
        error = juce::String (reader->numChannels) + " channels in " + file.getFullPathName() + " (at most "
                + juce::String (largestChannelCount) + ")";
        return false;
    }
    if (! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0)
    {
        error = "no valid sample rate in " + file.getFullPathName();
        return false;
    }

    const auto claimed = reader->lengthInSamples;
    const auto possible = framesTheFileCanHold (file, *reader);
    if (claimed > possible || claimed > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "the header of " + file.getFullPathName() + " claims " + juce::String (claimed)
                + " frames, more than the file holds (" + juce::String (possible) + ")";
        return false;
    }

    // The claim is now bounded by the file's size; read it chunk by chunk.
    const auto total = (int) claimed;
    buffer.setSize ((int) reader->numChannels, total);
    for (int start = 0; start < total; start += framesPerChunk)
    {
        const int length = std::min (framesPerChunk, total - start);
        if (! reader->read (&buffer, start, length, start, true, true))
        {
            error = "cannot read audio from " + file.getFullPathName();
            return false;
        }
    }

    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
               juce::String& error)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write WAV to " + file.getFullPathName();
        return false;
    }
    stream.release();  // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
    {
        error = "write failed: " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace AudioFile

#include "AudioFile.h"

#include "ToolFiles.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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
// The file as the framework's reader sees it: the ids of the chunks at
// `hidden` read as "JUNK", a chunk every reader skips. The tools read files
// for their audio; the framework parses a WAV's "axml" and "iXML" chunks as
// XML, recursively, so one nested deeply enough (100,000 elements fit in
// 300 KB) overflows the stack.
class MaskedInputStream : public juce::InputStream
{
public:
    MaskedInputStream (const juce::File& file, std::vector<juce::int64> hiddenChunkIds)
        : in (file), hidden (std::move (hiddenChunkIds))
    {
    }

    bool openedOk() const { return in.openedOk(); }
    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 position) override { return in.setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = in.getPosition();
        const int got = in.read (destination, maxBytes);
        auto* bytes = static_cast<char*> (destination);
        constexpr int idBytes = 4;
        for (const auto id : hidden)
            for (int k = 0; k < idBytes; ++k)
                if (id + k >= start && id + k < start + got)
                    bytes[id + k - start] = "JUNK"[k];
        return got;
    }

private:
    juce::FileInputStream in;
    const std::vector<juce::int64> hidden;
};

// What a WAV or AIFF file's chunk headers declare, checked before the
// framework's reader sees the file: it allocates whatever a metadata chunk's
// size field says (gigabytes for a corrupt one) and misbehaves on absurd
// channel counts. Returns an error message, or an empty string when the file
// is not a WAV or AIFF file or its headers are plausible; fills `xmlChunks`
// with where the ids of a WAV's XML metadata chunks lie.
juce::String checkChunkHeaders (const juce::File& file, std::vector<juce::int64>& xmlChunks)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    const auto fileSize = in.getTotalLength();

    juce::uint8 riff[12] = {};
    if (in.read (riff, 12) != 12)
        return {};
    const bool wav = (std::memcmp (riff, "RIFF", 4) == 0 || std::memcmp (riff, "RF64", 4) == 0)
                     && std::memcmp (riff + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (riff, "FORM", 4) == 0
                      && (std::memcmp (riff + 8, "AIFF", 4) == 0 || std::memcmp (riff + 8, "AIFC", 4) == 0);
    if (! wav && ! aiff)
        return {};

    // Walk the chunks (WAV sizes little-endian, AIFF big-endian, both padded
    // to even lengths).
    for (juce::int64 at = 12; at + 8 <= fileSize;)
    {
        // The chunk's id and size, then (for the format chunk) the channel
        // count: after the 2-byte format tag in WAV, first in AIFF.
        juce::uint8 header[12] = {};
        in.setPosition (at);
        const int got = in.read (header, 12);
        if (got < 8)
            break;
        const juce::uint32 chunkSize =
            wav ? juce::ByteOrder::littleEndianInt (header + 4) : juce::ByteOrder::bigEndianInt (header + 4);
        // An audio chunk whose size runs past the end (streamed or RF64 files
        // write placeholders there) ends the walk, as it ends the reader's;
        // every other chunk must fit, the ones after the audio too.
        const bool audio = std::memcmp (header, wav ? "data" : "SSND", 4) == 0;
        if (audio && (juce::int64) chunkSize > fileSize - at - 8)
            break;
        if ((juce::int64) chunkSize > fileSize - at - 8)
            return "a chunk in the header of " + file.getFullPathName() + " claims "
                   + juce::String ((juce::int64) chunkSize) + " bytes, more than the file holds";

        if (wav && (std::memcmp (header, "axml", 4) == 0 || std::memcmp (header, "iXML", 4) == 0))
            xmlChunks.push_back (at);

        const bool format = std::memcmp (header, wav ? "fmt " : "COMM", 4) == 0;
        if (format && got == 12)
        {
            const int channels = wav ? (int) juce::ByteOrder::littleEndianShort (header + 10)
                                     : (int) juce::ByteOrder::bigEndianShort (header + 8);
            if (channels > largestChannelCount)
                return juce::String (channels) + " channels in " + file.getFullPathName() + " (at most "
                       + juce::String (largestChannelCount) + ")";
        }
        at += 8 + (juce::int64) chunkSize + (chunkSize & 1u);
    }
    return {};
}
}  // namespace

bool read (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such audio file: " + file.getFullPathName();
        return false;
    }

    std::vector<juce::int64> xmlChunks;
    error = checkChunkHeaders (file, xmlChunks);
    if (error.isNotEmpty())
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto stream = std::make_unique<MaskedInputStream> (file, std::move (xmlChunks)); stream->openedOk())
        reader.reset (formats.createReaderFor (std::move (stream)));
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
    // The framework's readers loop for ever on frames wider than their
    // buffers; real files use one of these sample sizes.
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
    {
        error = juce::String (bits) + "-bit samples in " + file.getFullPathName() + " (8, 16, 24, 32 or 64 expected)";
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

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error)
{
    // Made whole in memory (the writer completes the header when it ends),
    // then written without disturbing what stood at the path.
    juce::MemoryBlock wavData;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (wavData, false);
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
    }
    return ToolFiles::write (file, wavData, error);
}
}  // namespace AudioFile

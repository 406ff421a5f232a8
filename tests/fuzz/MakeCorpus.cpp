// Writes the fuzz targets' seed corpus into <folder>/<target>/: state blocks
// saved by the processor itself (default, changed values, with a learned
// profile), a few hostile blocks, short audio files in the formats and sample
// layouts the render tool reads, the render tool's state files, and what an
// LV2 host hands the plug-in (options and saved states in fuzz_lv2_host's
// layout). Run through tests/fuzz/make_corpus.sh.

#include "plugin/RuriVoruvivAudioProcessor.h"
#include "plugin/StateBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <stdexcept>

namespace
{
constexpr int seedFrames = 64;  // samples per channel in the audio seeds: a header and a little data is all they need

void write (const juce::File& file, const juce::MemoryBlock& block)
{
    if (! file.replaceWithData (block.getData(), block.getSize()))
        throw std::runtime_error (("cannot write " + file.getFullPathName()).toStdString());
    std::cout << file.getFullPathName() << " (" << block.getSize() << " bytes)\n";
}

juce::MemoryBlock blockFromXmlText (const juce::String& xml)
{
    // The framework's layout, written by hand so that any text fits in it.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);  // "VC2!"
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock savedState (const std::function<void (vi1::RuriVoruvivAudioProcessor&)>& change)
{
    vi1::RuriVoruvivAudioProcessor processor;
    change (processor);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void setParameter (vi1::RuriVoruvivAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void writeStateSeeds (const juce::File& folder)
{
    folder.createDirectory();
    write (folder.getChildFile ("default.state"), savedState ([] (auto&) {}));

    write (folder.getChildFile ("changed.state"),
           savedState (
               [] (auto& p)
               {
                   const std::pair<const char*, float> values[] = { { "dry", 12.5f },     { "sub1", 80.0f },
                                                                    { "sub2", 0.0f },     { "sens", 95.0f },
                                                                    { "growl", 30.0f },   { "gate", 100.0f },
                                                                    { "tone1", 3.0f },    { "tone2", 99.0f },
                                                                    { "contour", 61.0f }, { "isLearning", 1.0f } };
                   for (const auto& [id, value] : values)
                       setParameter (p, id, value);
               }));

    // A learned profile goes in through a restore: that is the only way in
    // besides eight seconds of learn mode.
    write (folder.getChildFile ("profile.state"),
           savedState (
               [] (auto& p)
               {
                   vi1::OctaverProfile profile;
                   profile.f0_min = 41.2f;
                   profile.f0_max = 196.0f;
                   profile.f0_median = 82.4f;
                   profile.nf_db = -66.5f;
                   profile.rise_ms = 12.0f;
                   profile.bright = 1.4f;
                   profile.valid = true;
                   auto xml = std::make_unique<juce::XmlElement> ("Parameters");
                   xml->addChildElement (vi1::StateBlock::createProfileElement (profile).release());
                   juce::MemoryBlock block;
                   juce::AudioProcessor::copyXmlToBinary (*xml, block);
                   p.setStateInformation (block.getData(), (int) block.getSize());
                   setParameter (p, "sub2", 70.0f);
               }));

    // Hostile: a document type with internal entities used in a value, and
    // nesting just past what the decoder accepts.
    write (folder.getChildFile ("entities.state"),
           blockFromXmlText ("<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY v \"42\"><!ENTITY w \"&v;&v;\">]>"
                             "<Parameters><PARAM id=\"dry\" value=\"&v;\"/><PARAM id=\"gate\" value=\"&w;\"/>"
                             "<OCTAVER_PROFILE f0_min=\"&v;\" valid=\"1\"/></Parameters>"));
    constexpr int deeperThanAccepted = 65;
    write (folder.getChildFile ("nested.state"),
           blockFromXmlText ("<Parameters>" + juce::String::repeatedString ("<PARAM>", deeperThanAccepted)
                             + juce::String::repeatedString ("</PARAM>", deeperThanAccepted) + "</Parameters>"));
}

// The render tool's state files: the plug-in's own block, and the hosting
// layer's document that carries it base64-encoded (what --state-out writes).
void writeStateFileSeeds (const juce::File& folder)
{
    folder.createDirectory();
    const auto pluginBlock = savedState ([] (auto& p) { setParameter (p, "growl", 40.0f); });
    write (folder.getChildFile ("plugin-block.state"), pluginBlock);

    juce::XmlElement hostDocument ("VST3PluginState");
    hostDocument.createNewChildElement ("IComponent")->addTextElement (pluginBlock.toBase64Encoding());
    juce::MemoryBlock hostBlock;
    juce::AudioProcessor::copyXmlToBinary (hostDocument, hostBlock);
    write (folder.getChildFile ("host-document.vi1state"), hostBlock);
}

// A short bass-like test tone: a decaying 55 Hz sine with a little second harmonic.
juce::AudioBuffer<float> tone (int channels)
{
    constexpr double rate = 44100.0, hz = 55.0;
    juce::AudioBuffer<float> buffer (channels, seedFrames);
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < seedFrames; ++n)
        {
            const double t = n / rate, phase = juce::MathConstants<double>::twoPi * hz * t;
            buffer.setSample (ch, n,
                              (float) (0.8 * std::exp (-3.0 * t) * (std::sin (phase) + 0.2 * std::sin (2.0 * phase))));
        }
    return buffer;
}

void writeAudio (juce::AudioFormat& format, const juce::File& file, double rate, int channels, int bits,
                 const juce::StringPairArray& metadata = {})
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error (("cannot write " + file.getFullPathName()).toStdString());
    stream.release();
    writer->writeFromAudioSampleBuffer (tone (channels), 0, seedFrames);
    writer.reset();
    std::cout << file.getFullPathName() << " (" << file.getSize() << " bytes)\n";
}

void writeAudioSeeds (const juce::File& folder)
{
    folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    writeAudio (wav, folder.getChildFile ("mono16.wav"), 44100.0, 1, 16);
    writeAudio (wav, folder.getChildFile ("stereo24.wav"), 48000.0, 2, 24);
    writeAudio (wav, folder.getChildFile ("stereo32f.wav"), 96000.0, 2, 32);
    writeAudio (wav, folder.getChildFile ("mono8.wav"), 22050.0, 1, 8);
    writeAudio (wav, folder.getChildFile ("quad16.wav"), 48000.0, 4,
                16);  // more than two channels: the extensible header

    // Broadcast-wave and cue metadata: the chunks a DAW's bounce carries.
    juce::StringPairArray bwf = juce::WavAudioFormat::createBWAVMetadata ("VI-1 seed", "Wren Audio", "seed",
                                                                          juce::Time (2024, 0, 1, 12, 0), 0, {});
    bwf.set ("NumCuePoints", "1");
    bwf.set ("Cue0Identifier", "1");
    bwf.set ("Cue0Offset", "16");
    writeAudio (wav, folder.getChildFile ("metadata16.wav"), 44100.0, 1, 16, bwf);

    writeAudio (aiff, folder.getChildFile ("mono16.aiff"), 44100.0, 1, 16);
    writeAudio (aiff, folder.getChildFile ("stereo24.aiff"), 48000.0, 2, 24);
}
// fuzz_lv2_host's layout: option kind, its value, frames per block, state
// kind, program index, position keys, their type and value, state string.
juce::MemoryBlock lv2HostInput (juce::uint8 optionKind, juce::int64 optionValue, juce::uint16 frames,
                                juce::uint8 stateKind, juce::int32 program, const juce::String& state,
                                juce::uint8 positionKeys = 0, juce::uint8 positionKind = 0,
                                juce::int64 positionValue = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeByte ((char) optionKind);
    out.writeInt64 (optionValue);
    out.writeShort ((short) frames);
    out.writeByte ((char) stateKind);
    out.writeInt (program);
    out.writeByte ((char) positionKeys);
    out.writeByte ((char) positionKind);
    out.writeInt64 (positionValue);
    out.write (state.toRawUTF8(), state.getNumBytesAsUTF8());
    return block;
}

void writeLv2HostSeeds (const juce::File& folder)
{
    folder.createDirectory();
    constexpr juce::uint8 optionInt = 1, optionLong = 2, optionFloat = 3;
    constexpr juce::uint8 stateString = 0, stateProgram = 1, noState = 3;
    // The state property as the LV2 client stores it: "<bytes>.<encoded>".
    const auto saved = savedState ([] (auto& p) { setParameter (p, "sub1", 80.0f); }).toBase64Encoding();
    write (folder.getChildFile ("int-512-state.lv2in"), lv2HostInput (optionInt, 512, 512, stateString, 0, saved));
    write (folder.getChildFile ("long-4096-program.lv2in"), lv2HostInput (optionLong, 4096, 256, stateProgram, 0, {}));
    write (folder.getChildFile ("float-256-none.lv2in"),
           lv2HostInput (optionFloat, juce::int64 (0x43800000) /* 256.0f */, 128, noState, 0, {}));
    write (folder.getChildFile ("no-option-state.lv2in"), lv2HostInput (0, 0, 64, stateString, 0, saved));
    // A playing transport as hosts send it: 120 bpm in 4/4 (doubles), bar 2, frame 96000.
    constexpr juce::uint8 everyKey = 0x7f, positionDouble = 3;
    write (folder.getChildFile ("int-512-position.lv2in"),
           lv2HostInput (optionInt, 512, 512, noState, 0, {}, everyKey, positionDouble,
                         juce::int64 (0x4000000000000000) /* 2.0 */));
}
}  // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: vi1_fuzz_make_corpus <corpus folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    try
    {
        writeStateSeeds (root.getChildFile ("fuzz_state_restore"));
        writeStateSeeds (root.getChildFile ("fuzz_state_decode"));
        writeAudioSeeds (root.getChildFile ("fuzz_wav_reader"));
        writeStateFileSeeds (root.getChildFile ("fuzz_state_file"));
        writeLv2HostSeeds (root.getChildFile ("fuzz_lv2_host"));
    }
    catch (const std::exception& e)
    {
        std::cerr << "vi1_fuzz_make_corpus: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// vi1-render: loads a VST3 bundle from disk the way a DAW does, prints what
// the host sees of it, or renders an audio file through it (re-amping a
// recorded DI bass, for example).

#include "../host/AudioFile.h"
#include "../host/ModuleFactory.h"
#include "../host/Picture.h"
#include "../host/Stress.h"
#include "../host/Vst3Host.h"

#include <iostream>

namespace
{
constexpr int usageError = 2;
constexpr int runError = 1;

const char* usage =
    "usage:\n"
    "  vi1-render info <plugin.vst3>\n"
    "  vi1-render render <plugin.vst3> <input.wav> <output.wav> [options]\n"
    "  vi1-render stress <plugin.vst3> [--seconds N] [--seed S] ...   (see vi1-render stress --help)\n"
    "options:\n"
    "  --block <samples>     block size (default 512)\n"
    "  --layout mono|stereo  bus layout (default: as the input file)\n"
    "  --set <id>=<value>    set a parameter before rendering, e.g. --set sub1=80 (repeatable);\n"
    "                        --set isLearning=on learns a profile from the input first, then renders\n"
    "                        with it (save it with --state-out)\n"
    "  --state-in <file>     load a saved plug-in state before rendering\n"
    "  --state-out <file>    save the plug-in state after rendering\n"
    "  --picture <file.png>  also draw input and output waveforms and spectra\n";

int fail (const juce::String& message, int code = runError)
{
    std::cerr << "vi1-render: error: " << message << std::endl;
    return code;
}

int printInfo (const juce::File& bundle)
{
    ModuleFactoryInfo factory;
    juce::String error;
    if (! readModuleFactory (bundle, factory, error))
        return fail (error);

    juce::PluginDescription description;
    auto plugin = Vst3Host::load (bundle, 48000.0, 512, description, error);
    if (plugin == nullptr)
        return fail (error);

    std::cout << "name: " << description.name << "\n"
              << "vendor: " << description.manufacturerName << "\n"
              << "category: " << description.category << "\n"
              << "version: " << description.version << "\n"
              << "factory vendor: " << factory.vendor << "\n"
              << "factory url: " << factory.url << "\n"
              << "factory email: " << factory.email << "\n";
    for (const auto& c : factory.classes)
        std::cout << "class: \"" << c.name << "\" " << c.category << " id " << formatClassId (c.classId)
                  << " sub-categories \"" << c.subCategories << "\" version " << c.version << " sdk \""
                  << c.sdkVersion << "\" flags " << (int) c.classFlags << "\n";

    std::cout << "parameters:\n";
    std::cout << "  index  vst3-id     name          default   current\n";
    for (auto* parameter : plugin->getParameters())
    {
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            id = hosted->getParameterID();
        std::cout << "  " << juce::String (parameter->getParameterIndex()).paddedRight (' ', 7)
                  << id.paddedRight (' ', 12) << parameter->getName (64).paddedRight (' ', 14)
                  << parameter->getText (parameter->getDefaultValue(), 64).paddedRight (' ', 10)
                  << parameter->getCurrentValueAsText() << "\n";
    }
    return 0;
}

int runRender (const juce::StringArray& args)
{
    if (args.size() < 4)
        return fail (juce::String ("render needs a plug-in, an input and an output\n") + usage, usageError);

    Vst3Host::RenderOptions options;
    options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (args[3]);

    for (int i = 4; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];

        if (option == "--block")
        {
            // Digits only, and few enough that the number cannot wrap.
            const bool wholeNumber = value.isNotEmpty() && value.containsOnly ("0123456789") && value.length() <= 9;
            if (! wholeNumber || value.getIntValue() < 1 || value.getIntValue() > Vst3Host::largestBlockSize)
                return fail ("--block needs a whole number from 1 to " + juce::String (Vst3Host::largestBlockSize)
                                 + ", not \"" + value + "\"",
                             usageError);
            options.blockSize = value.getIntValue();
        }
        else if (option == "--layout")
        {
            if (value != "mono" && value != "stereo")
                return fail ("--layout is mono or stereo, not \"" + value + "\"", usageError);
            options.channels = value == "mono" ? 1 : 2;
        }
        else if (option == "--set")
        {
            if (! value.contains ("="))
                return fail ("--set needs <id>=<value>, not \"" + value + "\"", usageError);
            options.sets.set (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                              value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (option == "--state-in")
            options.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--state-out")
            options.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--picture")
            options.picture = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
            return fail ("unknown option " + option, usageError);
    }

    Vst3Host::RenderReport report;
    juce::String error;
    if (! Vst3Host::render (options, report, error))
        return fail (error);

    if (report.learned)
    {
        const auto& p = report.learnedProfile;
        std::cout << "learned: pitch " << juce::String (p.f0_min, 2) << " ... " << juce::String (p.f0_max, 2)
                  << " Hz (median " << juce::String (p.f0_median, 2) << " Hz), noise floor "
                  << juce::String (p.nf_db, 1) << " dBFS, rise " << juce::String (p.rise_ms, 1)
                  << " ms, brightness " << juce::String (p.bright, 2) << "\n";
    }

    std::cout << "rendered " << options.output.getFullPathName() << ": " << report.numFrames << " frames, "
              << report.channels << " channel(s) at " << report.sampleRate << " Hz, block " << options.blockSize
              << "\n"
              << "processing time: " << juce::String (report.processingSeconds * 1000.0, 1) << " ms, real-time factor "
              << juce::String (report.realTimeFactor(), 1) << "x\n";

    const auto& picture = options.picture;
    if (picture != juce::File())
    {
        juce::AudioBuffer<float> input, output;
        double inputRate = 0.0, outputRate = 0.0;
        if (! AudioFile::read (options.input, input, inputRate, error)
            || ! AudioFile::read (options.output, output, outputRate, error)
            || ! Picture::writeComparison (input, output, inputRate,
                                           "VI-1: " + options.input.getFileName() + " -> " + options.output.getFileName(),
                                           picture, error))
            return fail (error);
        std::cout << "picture: " << picture.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usage;
        return args.isEmpty() ? usageError : 0;
    }

    if (args[0] == "info")
    {
        if (args.size() != 2)
            return fail (juce::String ("info needs exactly one plug-in path\n") + usage, usageError);
        return printInfo (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
    }

    if (args[0] == "render")
        return runRender (args);

    if (args[0] == "stress")
        return Stress::runCommand (args);

    return fail ("unknown command \"" + args[0] + "\"\n" + usage, usageError);
}

// The stress command's command line: its usage, the options, the operation
// kinds chosen, and --list.

#include "Stress.h"

#include "../host/InstalledFiles.h"
#include "StressHost.h"

#include <cstdlib>
#include <iostream>

namespace Stress
{
// Printed for --help, and after the error when no plug-in is given.
const char* usage = "  vi1-render stress <plugin.vst3> [options]\n"
                    "stress options:\n"
                    "  --seconds <s>         how long to run (default 60)\n"
                    "  --seed <n>            seed of the random host (default 1)\n"
                    "  --operations <n>      stop after n random operations (replays a seed's run up to a failure)\n"
                    "  --input <file.wav>    the phrase to play (default: the demo phrase)\n"
                    "  --only <kind,...>     run only these operation kinds\n"
                    "  --skip <kind,...>     leave these kinds out\n"
                    "  --include <kind,...>  add kinds that are left out by default (see --list)\n"
                    "  --list                list the operation kinds and exit\n"
                    "  --tolerate-allocation <function>\n"
                    "                        count, without failing, processBlock allocations the plug-in makes\n"
                    "                        in functions whose name contains this (repeatable)\n"
                    "  --trace               print every operation as it runs\n";

namespace
{
// Splits on commas, trims each name, and appends its kind, so a repeated name is appended twice.
// It stops at the first unknown name and sets error.
bool parseKinds (const juce::String& list, std::vector<Kind>& kinds, juce::String& error)
{
    for (const auto& name : juce::StringArray::fromTokens (list, ",", {}))
    {
        const auto trimmed = name.trim();
        const auto* found = operationNamed (trimmed);
        if (found == nullptr)
        {
            error = "unknown operation kind \"" + trimmed + "\" (see --list)";
            return false;
        }
        kinds.push_back (found->kind);
    }
    return true;
}

// Prints the message to standard error and returns code, so a caller can write return fail (...).
int fail (const juce::String& message, int code)
{
    std::cerr << "vi1-render: error: " << message << std::endl;
    return code;
}
}  // namespace

int runCommand (const juce::StringArray& args)
{
    // --help, -h and --list are looked for anywhere in the arguments before anything else, so they
    // need no plug-in and override every other option.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << "usage:\n" << usage;
        return 0;
    }
    if (args.contains ("--list"))
    {
        for (const auto& operation : allOperations())
            std::cout << juce::String (operation.name).paddedRight (' ', 22) << operation.what
                      << (operation.leftOut != nullptr
                              ? juce::String (" [left out by default: ") + operation.leftOut + "]"
                              : juce::String())
                      << "\n";
        return 0;
    }
    // args[1] is the plug-in bundle, and options start at index 2.
    if (args.size() < 2)
        return fail (juce::String ("stress needs a plug-in\n") + usage, usageError);

    Options options;
    // Canonical, so that the bundle's name marks its code ("VI-1.vst3/") even
    // when the path given climbs out of it with "..".
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
    // realpath resolves ".." and symbolic links. Its result is malloc'd, hence free. When it
    // fails, for example on a path that does not exist, the unresolved path is kept.
    if (char* resolved = ::realpath (options.bundle.getFullPathName().toRawUTF8(), nullptr))
    {
        options.bundle = juce::File (juce::String::fromUTF8 (resolved));
        std::free (resolved);
    }
    options.phrase = InstalledFiles::defaultPhrase();
    std::vector<Kind> only, skip, include;

    // Every option except --trace takes the next argument as its value; a value missing at the end
    // is a usage error.
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (option == "--trace")
        {
            options.trace = true;
            continue;
        }
        if (i + 1 >= args.size())
            return fail ("option " + option + " needs a value", usageError);
        const auto value = args[++i];
        juce::String error;

        if (option == "--seconds")
        {
            options.seconds = value.getDoubleValue();
            // Only digits and dots are accepted, so "-5" and "1e3" are refused, and "0" fails the
            // positivity test.
            if (! value.containsOnly ("0123456789.") || options.seconds <= 0.0)
                return fail ("--seconds needs a positive number, not \"" + value + "\"", usageError);
        }
        else if (option == "--seed")
        {
            // isEmpty is needed because an empty string passes containsOnly.
            if (! value.containsOnly ("0123456789") || value.isEmpty())
                return fail ("--seed needs a whole number, not \"" + value + "\"", usageError);
            options.seed = (juce::uint64) value.getLargeIntValue();
        }
        else if (option == "--operations")
        {
            if (! value.containsOnly ("0123456789") || value.isEmpty())
                return fail ("--operations needs a whole number, not \"" + value + "\"", usageError);
            options.maxOperations = value.getLargeIntValue();
        }
        else if (option == "--tolerate-allocation")
            options.toleratedAllocations.add (value);
        else if (option == "--input")
            options.phrase = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--only" || option == "--skip" || option == "--include")
        {
            // Repeating --only, --skip or --include adds to the same list.
            auto& list = option == "--only" ? only : option == "--skip" ? skip : include;
            if (! parseKinds (value, list, error))
                return fail (error, usageError);
        }
        else
            return fail ("unknown option " + option, usageError);
    }

    for (const auto& operation : allOperations())
    {
        const auto listed = [&] (const std::vector<Kind>& list)
        { return std::find (list.begin(), list.end(), operation.kind) != list.end(); };
        // With --only, exactly the listed kinds run, including ones left out by default, and
        // --include is ignored. Otherwise the defaults run plus the included kinds. --skip removes
        // kinds in both cases.
        const bool on = only.empty() ? (operation.leftOut == nullptr || listed (include)) : listed (only);
        if (on && ! listed (skip))
            options.enabled.push_back (operation.kind);
    }
    // For example, --only x --skip x leaves nothing to run.
    if (options.enabled.empty())
        return fail ("no operation kinds left to run", usageError);

    StressHost host (options);
    // The host's run result becomes the command's exit code.
    return host.run();
}
}  // namespace Stress

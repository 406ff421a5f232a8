// The stress host's history: the operations it ran, for failure reports and
// for the crash handler, and the failures it found.

#include "History.h"

#include <csignal>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace Stress
{
namespace
{
constexpr int eventsInReport = 12;  // operations other than blocks shown with a failure
constexpr int blocksInReport = 4;
constexpr int examplesPerFailure = 2;

//==============================================================================
// What the crash handler prints: the last operations as plain text, kept
// outside any object it could find half-assigned.
constexpr int crashLineLength = 200;
char crashHistory[History::length][crashLineLength];
volatile sig_atomic_t crashHistoryNext = 0;

void writeRaw (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

extern "C" void onFatalSignal (int signalNumber)
{
    writeRaw ("\nvi1-render stress: CRASH (signal ");
    char number[16];
    int n = signalNumber, length = 0;
    char digits[16];
    do
    {
        digits[length++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n > 0 && length < 15);
    for (int i = 0; i < length; ++i)
        number[i] = digits[length - 1 - i];
    number[length] = 0;
    writeRaw (number);
    writeRaw (") in the plug-in or the host; the last operations, newest last:\n");
    for (int i = 0; i < History::length; ++i)
    {
        const auto& line = crashHistory[(crashHistoryNext + i) % History::length];
        if (line[0] != 0)
        {
            writeRaw ("  ");
            writeRaw (line);
            writeRaw ("\n");
        }
    }
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

juce::String lastOf (const std::array<juce::String, History::length>& ring, juce::int64 next, int count)
{
    juce::String text;
    for (juce::int64 i = next - std::min<juce::int64> (next, count); i < next; ++i)
        text << "      " << ring[(size_t) (i % History::length)] << "\n";
    return text;
}
}  // namespace

void History::installCrashHandler()
{
    for (int s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        std::signal (s, onFatalSignal);
}

// Every operation goes to the crash history; the blocks and the other
// operations are kept apart for failure reports, so that the operation that
// set a fault up is not pushed out by the thousands of blocks after it.
void History::note (const juce::String& text, bool isBlock)
{
    const auto line = "#" + juce::String (operationNumber) + " " + text;
    auto& ring = isBlock ? blockHistory : eventHistory;
    auto& next = isBlock ? blockHistoryNext : eventHistoryNext;
    ring[(size_t) (next++ % length)] = line;

    const auto slot = crashHistoryNext;
    std::strncpy (crashHistory[slot], line.toRawUTF8(), crashLineLength - 1);
    crashHistory[slot][crashLineLength - 1] = 0;
    crashHistoryNext = (slot + 1) % length;
    if (tracing)
        std::cout << line << "\n";
}

juce::String History::recentHistory() const
{
    return lastOf (eventHistory, eventHistoryNext, eventsInReport) + "      last blocks:\n"
           + lastOf (blockHistory, blockHistoryNext, blocksInReport);
}

void History::fail (const juce::String& what, const juce::String& detail)
{
    auto& record = failed[what];
    ++record.count;
    if (record.examples.size() < examplesPerFailure)
        record.examples.add ("    " + detail + "\n    after these operations (newest last):\n" + recentHistory());
    if (tracing)
        std::cout << "FAILURE " << what << ": " << detail << "\n";
}
}  // namespace Stress

#include "UpdateCheckClient.h"

#include "ServiceExchange.h"
#include "ServiceTransport.h"

#include <juce_events/juce_events.h>

#include <limits>
#include <utility>
#include <vector>

namespace vi1
{
namespace
{
const char* const lastCheckKey = "lastCheckTimestamp";
const char* const dismissedKey = "dismissedVersion";

// A version part read like C's atoi (leading white space, a sign, then
// digits; 0 without a number), except that a number too long for an int is
// held at the int's limit instead of overflowing.
int leadingInteger (const juce::String& part)
{
    auto p = part.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    juce::int64 value = 0;
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    while (juce::CharacterFunctions::isDigit (*p))
    {
        value = juce::jmin (limit, value * 10 + (*p - '0'));
        ++p;
    }
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), negative ? -value : value);
}

// A host name of letters, digits, hyphens and dots only.
bool isPlainHostName (const juce::String& domain)
{
    return domain.isNotEmpty() && domain.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-.");
}

// The host a browser goes to for an address, in lower case: the authority after
// "://" ends at the first "/", "?", "#" or "\\"; user information ("...@")
// or a port that is not a number gives nothing. The framework's own domain
// rule stops at the first ":" instead, so "https://maker.example:x@elsewhere/"
// would pass it while the browser goes elsewhere.
juce::String browserHost (const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    int end = rest.length();
    for (auto separator : { '/', '?', '#', '\\' })
        if (const int at = rest.indexOfChar (separator); at >= 0)
            end = juce::jmin (end, at);
    const auto authority = rest.substring (0, end);
    if (authority.containsChar ('@'))
        return {};
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);
    if (authority.containsChar (':') && (port.isEmpty() || ! port.containsOnly ("0123456789")))
        return {};
    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

juce::int64 nowInSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

// Instances in one host share the state file: each change to it is a read,
// a change and an atomic replace under this lock, so that one instance's
// dismissal is never written over by another's check.
juce::CriticalSection& stateLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// One check in flight per process: editors opened while it runs wait for its
// result instead of starting checks of their own.
struct InFlight
{
    juce::CriticalSection lock;
    bool running = false;
    juce::uint64 generation = 0;  // which check is running
    std::vector<UpdateCheckClient::Callback> waiting;
};

InFlight& inFlight()
{
    static InFlight state;
    return state;
}

// The callbacks waiting for the check that just ended, and the way clear for
// the next check; nothing when a later check has started since.
std::vector<UpdateCheckClient::Callback> takeWaiting (juce::uint64 generation)
{
    auto& state = inFlight();
    const juce::ScopedLock sl (state.lock);
    if (! state.running || state.generation != generation)
        return {};
    state.running = false;
    return std::exchange (state.waiting, {});
}

// The check's thread: one exchange, then one message that delivers the
// result (if any) to every editor waiting for it and deletes the thread.
class UpdateCheckThread : public ServiceExchange
{
public:
    UpdateCheckThread (const juce::String& version, juce::uint64 checkGeneration)
        : ServiceExchange ("VI1_UpdateCheck"), currentVersion (version), generation (checkGeneration)
    {
    }

    ~UpdateCheckThread() override
    {
        stopExchangeThread();
        takeWaiting (generation);  // also when the result was never delivered (shutdown)
    }

    void run() override
    {
        const auto result = UpdateCheckClient::runCheck (
            currentVersion, [this] (juce::WebInputStream* stream) { recordStream (stream); },
            [this] { return shouldStop(); });

        if (! result.updateAvailable || shouldStop())
        {
            postToMessageThread ([checkGeneration = generation] { takeWaiting (checkGeneration); });
            return;
        }
        postToMessageThread (
            [result, checkGeneration = generation]
            {
                for (const auto& callback : takeWaiting (checkGeneration))
                    if (callback)
                        callback (result);
            });
    }

private:
    const juce::String currentVersion;
    const juce::uint64 generation;
};
}  // namespace

void UpdateCheckClient::checkForUpdateAsync (const juce::String& currentVersion, Callback callback)
{
    auto& state = inFlight();
    const juce::ScopedLock sl (state.lock);
    state.waiting.push_back (std::move (callback));
    if (state.running)
        return;

    const auto last = loadLastCheckTimestamp();
    if (last > 0 && nowInSeconds() - last < checkIntervalSeconds)
    {
        state.waiting.clear();
        return;
    }

    // Owns itself from here: its one posted message deletes it.
    auto* thread = new UpdateCheckThread (currentVersion, ++state.generation);
    state.running = true;
    if (! thread->startThread())
    {
        state.running = false;
        state.waiting.clear();
        delete thread;
    }
}

UpdateCheckClient::Result UpdateCheckClient::runCheck (const juce::String& currentVersion,
                                                       const std::function<void (juce::WebInputStream*)>& recordStream,
                                                       const std::function<bool()>& shouldStop)
{
    auto request = juce::DynamicObject::Ptr (new juce::DynamicObject());
    request->setProperty ("client_version", currentVersion);

    // Only a success status carries an answer worth reading.
    const auto reply = ServiceTransport::exchange (ServiceTransport::latestVersionPath,
                                                   juce::JSON::toString (request.get()), recordStream, shouldStop);
    if (! reply.connected || ! reply.isSuccessStatus() || ! reply.complete || shouldStop())
        return {};
    const auto& body = reply.body;

    // Signed as the feedback answer is: an answer that is not the service's
    // neither shows a notice nor postpones the next check.
    const auto response = ServiceTransport::parseResponseObject (body);
    if (response.isVoid() || ! ServiceTransport::hasValidSignature (response) || response["status"].toString() != "ok")
        return {};

    const auto latest = response["latest_version"].toString();
    if (latest.isEmpty())
        return {};

    recordCheckTime();

    if (! isNewerVersion (latest, currentVersion) || latest == loadDismissedVersion())
        return {};

    return { true, latest, chooseReleaseUrl (response["release_url"].toString()) };
}

juce::File UpdateCheckClient::getStateFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("WREN AUDIO")
        .getChildFile ("VI-1")
        .getChildFile ("UpdateState.json");
}

juce::var UpdateCheckClient::loadState()
{
    // The file this system writes is under a hundred bytes; a larger one was
    // not written by it and reads as unreadable (replaced on the next save)
    // instead of being read whole.
    constexpr juce::int64 largestStateBytes = 4096;
    const auto file = getStateFile();
    if (! file.existsAsFile() || file.getSize() > largestStateBytes)
        return {};
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};
    const auto text = stream.readString();  // reads to the end or the first zero byte
    if (text.isEmpty() || stream.getPosition() > largestStateBytes)
        return {};
    return ServiceTransport::parseBoundedJson (text);
}

juce::int64 UpdateCheckClient::loadLastCheckTimestamp()
{
    // A time more than a day ahead of the clock was not written by this
    // system (it would stop every check until then) and reads as none.
    const auto state = loadState();
    const auto last = state.isObject() ? (juce::int64) state[lastCheckKey] : 0;
    return last > nowInSeconds() + checkIntervalSeconds ? 0 : last;
}

juce::String UpdateCheckClient::loadDismissedVersion()
{
    const auto state = loadState();
    return state.isObject() ? state[dismissedKey].toString() : juce::String();
}

juce::DynamicObject::Ptr UpdateCheckClient::loadStateObject()
{
    const auto state = loadState();
    if (auto* object = state.getDynamicObject(); object != nullptr && state.isObject())
        return object;
    return new juce::DynamicObject();
}

void UpdateCheckClient::saveState (juce::DynamicObject::Ptr state)
{
    const auto file = getStateFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::JSON::toString (juce::var (state.get())));
}

void UpdateCheckClient::dismissVersion (const juce::String& version)
{
    const juce::ScopedLock sl (stateLock());
    auto state = loadStateObject();
    state->setProperty (dismissedKey, version);
    saveState (state);
}

void UpdateCheckClient::recordCheckTime()
{
    const juce::ScopedLock sl (stateLock());
    auto state = loadStateObject();
    state->setProperty (lastCheckKey, nowInSeconds());
    saveState (state);
}

bool UpdateCheckClient::isNewerVersion (const juce::String& latest, const juce::String& current)
{
    juce::StringArray latestParts, currentParts;
    latestParts.addTokens (latest, ".", "");
    currentParts.addTokens (current, ".", "");
    const int n = juce::jmax (latestParts.size(), currentParts.size());
    for (int i = 0; i < n; ++i)
    {
        const auto a = leadingInteger (latestParts[i]);
        const auto b = leadingInteger (currentParts[i]);
        if (a != b)
            return a > b;
    }
    return false;
}

juce::String UpdateCheckClient::chooseReleaseUrl (const juce::String& offered)
{
    const juce::URL url (offered);
    const auto domain = url.getDomain().toLowerCase();
    const auto releaseDomain = ServiceTransport::getReleaseDomain().toLowerCase();
    const bool accepted = offered.isNotEmpty() && url.getScheme() == "https" && isPlainHostName (domain)
                          && browserHost (offered) == domain
                          && (domain == releaseDomain || domain.endsWith ("." + releaseDomain));
    return accepted ? offered : "https://" + ServiceTransport::getServiceHost() + "/vi-1";
}

}  // namespace vi1

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vi1
{
// At most once a day, asks the maker's service for the latest released
// version on a background thread and reports a newer one that the user has
// not dismissed. Failures are silent. Its state (when the last successful
// check was, which version was dismissed) lives in "UpdateState.json" in the
// user's application-data folder, under "WREN AUDIO/VI-1".
class UpdateCheckClient
{
public:
    UpdateCheckClient() = delete;

    struct Result
    {
        bool updateAvailable = false;
        juce::String latestVersion;  // as the service wrote it
        juce::String releaseUrl;     // the page "Download" opens
    };
    using Callback = std::function<void (const Result&)>;

    static constexpr juce::int64 checkIntervalSeconds = 86400;

    // Message thread. Returns at once; starts one background check unless a
    // successful one lies less than a day back, or joins the check already
    // running in this process. The callback runs at most once, on the
    // message thread, and only for an update to report.
    static void checkForUpdateAsync (const juce::String& currentVersion, Callback callback);

    static juce::File getStateFile();
    static juce::var loadState();
    static juce::int64 loadLastCheckTimestamp();
    static juce::String loadDismissedVersion();
    static juce::DynamicObject::Ptr loadStateObject();
    static void saveState (juce::DynamicObject::Ptr state);
    // Each a read, change and atomic replace of the state file, under one
    // process-wide lock: the other keys survive.
    static void dismissVersion (const juce::String& version);
    static void recordCheckTime();

    // Dotted versions compared part by part as integers: "1.0.10" is newer
    // than "1.0.9", "1.0.1.0" equals "1.0.1", "2.0-beta" compares as "2.0".
    static bool isNewerVersion (const juce::String& latest, const juce::String& current);

    // The service's "release_url" when it is https on the release domain (or
    // a subdomain of it), else the fallback page on the service's host.
    static juce::String chooseReleaseUrl (const juce::String& offered);

    // One whole exchange, as the background thread performs it: the result
    // to deliver, or nothing (updateAvailable false). Only a signed "ok"
    // answer counts; it writes the check's time to the state file.
    static Result runCheck (const juce::String& currentVersion,
                            const std::function<void (juce::WebInputStream*)>& recordStream,
                            const std::function<bool()>& shouldStop);
};

}  // namespace vi1

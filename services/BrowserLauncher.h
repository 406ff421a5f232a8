#pragma once

#include <juce_core/juce_core.h>

namespace vi1
{
// Opens an address in the user's web browser. On Linux the framework builds a
// shell command line from the address, so an address whose path holds "$(",
// a quote or a backtick (a release page named by the service, say) could run
// commands; here the address goes to xdg-open as one argument, no shell in
// between. Elsewhere the framework's own launcher, which uses no shell.
class BrowserLauncher
{
public:
    BrowserLauncher() = delete;

    // False when the launcher could not be started. Message thread.
    static bool open (const juce::String& address);
};

}  // namespace vi1

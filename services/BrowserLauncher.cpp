#include "BrowserLauncher.h"

#if JUCE_LINUX || JUCE_BSD
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace vi1
{
bool BrowserLauncher::open (const juce::String& address)
{
#if JUCE_LINUX || JUCE_BSD
    const auto url = address.toStdString();
    char program[] = "xdg-open";
    char* const argv[] = { program, const_cast<char*> (url.c_str()), nullptr };

    // Twice forked, so that the browser is nobody's child here and leaves no
    // zombie behind; between fork and exec only async-signal-safe calls.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        if (fork() == 0)
        {
            setsid();
            execvp (program, argv);
        }
        _exit (0);
    }
    int status = 0;
    waitpid (child, &status, 0);
    return true;
#else
    return juce::URL (address).launchInDefaultBrowser();
#endif
}

}  // namespace vi1

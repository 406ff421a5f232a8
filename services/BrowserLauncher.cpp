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
    // The desktop's opener first, then the browsers the framework would try.
    const char* const programs[] = { "xdg-open", "x-www-browser", "firefox", "chromium", "google-chrome" };
    char* argv[] = { nullptr, const_cast<char*> (url.c_str()), nullptr };

    // Twice forked, so that the browser is nobody's child here and leaves no
    // zombie behind; between fork and exec only async-signal-safe calls. The
    // browser gets none of the host's open files (audio devices, sockets).
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        if (fork() == 0)
        {
            setsid();
            constexpr unsigned firstToClose = 3;  // keep stdin, stdout and stderr
 #if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
            close_range (firstToClose, ~0u, 0);
 #else
            for (int fd = (int) firstToClose, highest = (int) sysconf (_SC_OPEN_MAX); fd < highest; ++fd)
                close (fd);
 #endif
            for (const char* program : programs)
            {
                argv[0] = const_cast<char*> (program);
                execvp (program, argv);
            }
        }
        _exit (0);
    }
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return true;
#else
    return juce::URL (address).launchInDefaultBrowser();
#endif
}

}  // namespace vi1

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vi1
{
// A background thread that performs one exchange with the maker's service.
//
// Exchanges own themselves and may outlive the editor that started them, but
// never the module: every exchange is registered from construction to
// destruction, and when the last plug-in instance goes, cancelAllAndWait()
// cancels the streams in flight and waits, bounded, for the threads to end.
// The thread object itself is deleted on the message thread by the one
// message its run posts (postToMessageThread); a message that never runs
// because the framework shuts down deletes it all the same.
class ServiceExchange : public juce::Thread
{
public:
    explicit ServiceExchange (const juce::String& name);
    ~ServiceExchange() override;

    // Asks the thread to end and cancels the stream it is connecting or
    // reading, if any. Any thread.
    void cancelExchange();

    // Cancels every registered exchange and waits until their threads have
    // ended or timeoutMs has passed; true when none is left running. When one
    // is (a cancel reaches a stream only between the steps of its connect),
    // the module is pinned in memory, so that the thread never runs unloaded
    // code.
    static bool cancelAllAndWait (int timeoutMs);

    // Exchanges whose thread is still running, and exchanges not yet deleted.
    static int countRunning();
    static int countLive();

    // How long cancelAllAndWait waits when the last plug-in instance goes.
    // Linux: a cancelled curl stream gives up within about a second. Windows:
    // closing a WinINet handle (the framework's cancel) unblocks the call
    // using it at once, except under wine, where a blocked call waits for its
    // socket's time-out whatever is closed (and has no synchronous I/O that
    // CancelSynchronousIo could end): the module then stays mapped for the
    // thread instead of holding up the host for the whole wait.
#if JUCE_WINDOWS
    static constexpr int shutdownWaitMs = 500;
#else
    static constexpr int shutdownWaitMs = 3000;
#endif

private:
    static void keepModuleLoaded();

protected:
    // The worker records its stream while it connects and reads, so that
    // another thread can cancel it; it passes nullptr when it is done with it.
    void recordStream (juce::WebInputStream* stream);

    bool shouldStop() const
    {
        return stopping.load() || threadShouldExit();
    }

    // Signals, cancels and stops the thread: the first thing a subclass's
    // destructor does (the thread may still be inside its run).
    void stopExchangeThread();

    // Posts the one message of a run: it calls work (if not empty) and then
    // deletes this exchange, on the message thread.
    void postToMessageThread (std::function<void()> work);

    juce::CriticalSection activeStreamLock;
    juce::WebInputStream* activeStream = nullptr;  // not owned; guarded by activeStreamLock
    std::atomic<bool> stopping { false };
};

}  // namespace vi1

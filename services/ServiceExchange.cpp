#include "ServiceExchange.h"

#include <juce_events/juce_events.h>

#include <set>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#elif JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

namespace vi1
{
namespace
{
constexpr int firstStopWaitMs = 1000;
constexpr int secondStopWaitMs = 500;
constexpr int pollIntervalMs = 10;

struct Registry
{
    juce::CriticalSection lock;
    std::set<ServiceExchange*> exchanges;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
}  // namespace

ServiceExchange::ServiceExchange (const juce::String& name) : juce::Thread (name)
{
    const juce::ScopedLock sl (registry().lock);
    registry().exchanges.insert (this);
}

ServiceExchange::~ServiceExchange()
{
    {
        const juce::ScopedLock sl (registry().lock);
        registry().exchanges.erase (this);
    }
    // A subclass has stopped the thread already; this is for one that did not.
    stopExchangeThread();
}

void ServiceExchange::recordStream (juce::WebInputStream* stream)
{
    const juce::ScopedLock sl (activeStreamLock);
    activeStream = stream;
    // A cancel that came before the stream was recorded still applies.
    if (stream != nullptr && stopping.load())
        stream->cancel();
}

void ServiceExchange::cancelExchange()
{
    stopping = true;
    signalThreadShouldExit();
    const juce::ScopedLock sl (activeStreamLock);
    if (activeStream != nullptr)
        activeStream->cancel();
}

void ServiceExchange::stopExchangeThread()
{
    cancelExchange();
    if (! stopThread (firstStopWaitMs))
    {
        cancelExchange();
        stopThread (secondStopWaitMs);
    }
}

void ServiceExchange::postToMessageThread (std::function<void()> work)
{
    // Owned by the message: deleted when it has run, or with the message if
    // the framework shuts down first. Only when no message can be posted any
    // more would the last owner be this thread itself, which cannot delete
    // its own thread object: it is then left to the process.
    std::shared_ptr<ServiceExchange> self (this,
                                           [] (ServiceExchange* exchange)
                                           {
                                               if (juce::Thread::getCurrentThread() != exchange)
                                                   delete exchange;
                                           });
    juce::MessageManager::callAsync (
        [self = std::move (self), work = std::move (work)]() mutable
        {
            if (work)
                work();
            self.reset();
        });
}

bool ServiceExchange::cancelAllAndWait (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    {
        const juce::ScopedLock sl (registry().lock);
        for (auto* exchange : registry().exchanges)
            exchange->cancelExchange();
    }

    for (;;)
    {
        if (countRunning() == 0)
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            // A thread still inside a connect that the cancel cannot cut
            // short: the module must then stay mapped for it, whatever the
            // host does next.
            keepModuleLoaded();
            return false;
        }
        juce::Thread::sleep (pollIntervalMs);
    }
}

void ServiceExchange::keepModuleLoaded()
{
#if JUCE_LINUX || JUCE_BSD
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&ServiceExchange::keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#elif JUCE_WINDOWS
    HMODULE module = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                        reinterpret_cast<LPCWSTR> (&ServiceExchange::keepModuleLoaded), &module);
#endif
}

int ServiceExchange::countRunning()
{
    const juce::ScopedLock sl (registry().lock);
    int running = 0;
    for (auto* exchange : registry().exchanges)
        if (exchange->isThreadRunning())
            ++running;
    return running;
}

int ServiceExchange::countLive()
{
    const juce::ScopedLock sl (registry().lock);
    return (int) registry().exchanges.size();
}
}  // namespace vi1

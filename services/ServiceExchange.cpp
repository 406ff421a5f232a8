#include "ServiceExchange.h"

#include <juce_events/juce_events.h>

#include <set>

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
    {
        const juce::ScopedLock sl (registry().lock);
        for (auto* exchange : registry().exchanges)
            exchange->cancelExchange();
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (countRunning() == 0)
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (pollIntervalMs);
    }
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

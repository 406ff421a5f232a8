// processBlock must not allocate once prepareToPlay has run. This binary
// links the counting allocator (tools/host/CountingAllocator.cpp), which
// replaces the global allocation functions (operator new and the C
// allocator, which the FFT library uses), and fails on any allocation made by
// the audio thread while it processes.

#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"
#include "tools/host/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <thread>

using namespace vi1;

namespace
{
// Counts every allocation this thread makes while alive.
struct AllocationCounter
{
    AllocationCounter() noexcept { CountingAllocator::begin(); }
    ~AllocationCounter() { CountingAllocator::end(); }
    long count() const noexcept { return CountingAllocator::count(); }
};

// Hands a pointer to code the optimiser cannot see into, so that an
// allocation whose result is otherwise unused is not left out.
template <typename T>
T* kept (T* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
    return pointer;
}

struct alignas (64) Wide
{
    char bytes[64];
};

// Processes `signal` on every channel in blocks of blockSize, counting
// allocations inside processBlock only.
long allocationsDuringProcessing (ProcessorHarness& harness, const std::vector<float>& signal, int channels,
                                  int blockSize)
{
    std::vector<std::vector<float>> audio ((size_t) channels, signal);
    std::vector<float*> pointers;
    for (auto& c : audio)
        pointers.push_back (c.data());
    juce::MidiBuffer midi;

    long allocations = 0;
    for (int start = 0; start + blockSize <= (int) signal.size(); start += blockSize)
    {
        std::vector<float*> offset;
        for (auto* p : pointers)
            offset.push_back (p + start);
        juce::AudioBuffer<float> block (offset.data(), channels, blockSize);

        AllocationCounter counter;
        harness.processor->processBlock (block, midi);
        allocations += counter.count();
    }
    return allocations;
}
}  // namespace

// With the replacements in another file, the optimiser may leave out an
// allocation whose result goes unused (it does not happen then either): the
// self-checks hand their pointers on.
TEST (RealTime, CountingWorks)
{
    AllocationCounter counter;
    auto* p = kept (new int (3));
    delete p;
    void* q = kept (std::malloc (16));
    std::free (q);
    EXPECT_EQ (counter.count(), 2);
}

// A function left unreplaced would let an allocation through it go uncounted.
TEST (RealTime, EveryAllocationFunctionCountsOnce)
{
    struct Case
    {
        const char* name;
        void (*allocateAndFree)();
    };
    const Case cases[] = {
        { "malloc", [] { std::free (kept (std::malloc (16))); } },
        { "calloc", [] { std::free (kept (std::calloc (4, 4))); } },
        { "realloc", [] { std::free (kept (std::realloc (nullptr, 16))); } },
        { "posix_memalign",
          []
          {
              void* p = nullptr;
              if (posix_memalign (&p, 64, 64) == 0)
                  std::free (kept (p));
          } },
        { "aligned_alloc", [] { std::free (kept (std::aligned_alloc (64, 64))); } },
        { "memalign", [] { std::free (kept (memalign (64, 64))); } },
        { "valloc", [] { std::free (kept (valloc (64))); } },
        { "new", [] { delete kept (new int (1)); } },
        { "new[]", [] { delete[] kept (new int[4]); } },
        { "new (nothrow)", [] { delete kept (new (std::nothrow) int (1)); } },
        { "new[] (nothrow)", [] { delete[] kept (new (std::nothrow) int[4]); } },
        { "aligned new", [] { delete kept (new Wide); } },
        { "aligned new[]", [] { delete[] kept (new Wide[2]); } },
        { "aligned new (nothrow)", [] { delete kept (new (std::nothrow) Wide); } },
        { "aligned new[] (nothrow)", [] { delete[] kept (new (std::nothrow) Wide[2]); } },
    };
    for (const auto& c : cases)
    {
        AllocationCounter counter;
        c.allocateAndFree();
        EXPECT_EQ (counter.count(), 1) << c.name;
    }
}

// The window is the opening thread's: another thread's allocations meanwhile
// (a message thread's, say) are not counted in it.
TEST (RealTime, CountsOnlyTheThreadThatOpenedTheWindow)
{
    std::atomic<int> stage { 0 };
    std::thread other (
        [&stage]
        {
            while (stage.load() == 0)
                std::this_thread::yield();
            delete kept (new int (1));
            std::free (kept (std::malloc (8)));
            stage = 2;
        });
    {
        AllocationCounter counter;
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        delete kept (new int (2));
        EXPECT_EQ (counter.count(), 1);
    }
    other.join();
}

namespace
{
int observed = 0;

// Allocates, as a stack walk may.
void observeAndAllocate() noexcept
{
    ++observed;
    std::free (kept (std::malloc (32)));
}
}  // namespace

// The render tool's probe records a stack per allocation through the
// observer: it sees each counted allocation once, its own allocations are
// neither counted nor observed, and nothing is once the window has closed.
TEST (RealTime, ObserverSeesEachCountedAllocationButNotItsOwn)
{
    observed = 0;
    CountingAllocator::begin (observeAndAllocate);
    for (int i = 0; i < 3; ++i)
        delete kept (new int (i));
    EXPECT_EQ (CountingAllocator::end(), 3);
    EXPECT_EQ (observed, 3);

    delete kept (new int (4));
    EXPECT_EQ (CountingAllocator::count(), 3);
    EXPECT_EQ (observed, 3);
}

TEST (RealTime, ProcessBlockAllocatesNothingAfterPrepare)
{
    double rate = 0.0;
    const auto bass = TestSignals::readFixture ("demo/demo_bass.wav", rate);
    ASSERT_FALSE (bass.empty());

    struct Case
    {
        int channels, blockSize;
        int preparedBlockSize;
    };
    const Case cases[] = {
        { 2, 1, 1 },      { 2, 64, 64 },     { 2, 4096, 4096 }, { 1, 1, 1 },
        { 1, 64, 64 },    { 1, 4096, 4096 }, { 2, 8192, 512 },  // a block larger than the host announced
        { 1, 8192, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channel(s), block " + juce::String (c.blockSize));
        ProcessorHarness harness (rate, c.channels, c.preparedBlockSize);
        harness.set (ParameterIds::growl, 40.0f);
        const std::vector<float> excerpt (bass.begin(), bass.begin() + (c.blockSize == 1 ? 44100 : 4 * 44100));
        EXPECT_EQ (allocationsDuringProcessing (harness, excerpt, c.channels, c.blockSize), 0);
    }
}

TEST (RealTime, LearningAndProfileHandOverAllocateNothing)
{
    double rate = 0.0;
    const auto bass = TestSignals::readFixture ("demo/demo_bass.wav", rate);
    ProcessorHarness harness (rate, 2, 256);

    // A capture runs, completes (sorting in place) and its profile is applied;
    // meanwhile parameters move.
    harness.set (ParameterIds::isLearning, 1.0f);
    harness.processor->timerCallback();
    long allocations = allocationsDuringProcessing (harness, bass, 2, 256);
    allocations += allocationsDuringProcessing (harness, bass, 2, 256);
    ASSERT_TRUE (harness.processor->getAnalyser().isDone());

    harness.processor->timerCallback();  // takes the result and hands the profile over
    ASSERT_TRUE (harness.processor->getStoredProfile().isValid());
    harness.set (ParameterIds::tone1, 20.0f);
    harness.set (ParameterIds::contour, 90.0f);
    allocations += allocationsDuringProcessing (harness, bass, 2, 256);
    EXPECT_FALSE (ProcessorProbe::dsp (*harness.processor).pendingProfile.isPending());
    EXPECT_EQ (allocations, 0);
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}

// processBlock must not allocate once prepareToPlay has run. This binary
// replaces the global allocation functions (operator new and the C allocator,
// which the FFT library uses) with counting versions and fails on any
// allocation made by the audio thread while it processes.

#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace vi1;

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool countingThisThread = false;
std::atomic<long> allocationsWhileCounting { 0 };

inline void noteAllocation() noexcept
{
    if (countingThisThread)
        allocationsWhileCounting.fetch_add (1, std::memory_order_relaxed);
}

// Counts every allocation this thread makes while alive.
struct AllocationCounter
{
    AllocationCounter() noexcept
    {
        allocationsWhileCounting = 0;
        countingThisThread = true;
    }
    ~AllocationCounter() { countingThisThread = false; }
    long count() const noexcept { return allocationsWhileCounting.load(); }
};
}  // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        __libc_free (p);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
}

void* operator new (size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size)
{
    return operator new (size);
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}
void operator delete (void* p) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, size_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete (void* p, size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, size_t, std::align_val_t) noexcept
{
    __libc_free (p);
}

namespace
{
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

TEST (RealTime, CountingWorks)
{
    AllocationCounter counter;
    auto* p = new int (3);
    delete p;
    void* q = std::malloc (16);
    std::free (q);
    EXPECT_EQ (counter.count(), 2);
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

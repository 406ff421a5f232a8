// The replaced global allocation functions, and the counting window around
// them. Every replacement calls noteAllocation itself (no replacement goes
// through another), so that an observer's stack walk finds the same frames
// above the asking code whichever function was called.

#include "CountingAllocator.h"

#include <cerrno>
#include <cstddef>
#include <new>

// Replaces the process's allocation entry points with thin wrappers over the C library's own
// __libc_ functions. While the calling thread's window is open, each wrapper bumps a thread-local
// count and calls the window's observer. begin arms a window from zero, count reads it mid-window,
// and end disarms it and returns the total. Frees are never counted, and every wrapper returns
// what the C library returns.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void* __libc_valloc (size_t);
extern "C" void __libc_free (void*);

namespace
{
// All four are thread-local, so each thread has its own window. A thread without an open window
// leaves noteAllocation at its first test.
thread_local bool counting = false;
// Set while the observer runs. Its own allocations, such as a stack walk's, re-enter
// noteAllocation and return at once instead of being counted or recursing into the observer.
thread_local bool observing = false;  // inside the observer, whose allocations are not counted
thread_local long allocationCount = 0;
thread_local CountingAllocator::Observer observer = nullptr;

// Must stay a real call from each replacement: an observer's stack walk
// skips exactly this frame and the replacement's
// (framesBetweenObserverAndCaller).
__attribute__ ((noinline)) void noteAllocation() noexcept
{
    if (! counting || observing)
        return;

    // The count goes up before the observer runs, so an observer that reads count() sees this
    // allocation already included.
    ++allocationCount;
    if (observer != nullptr)
    {
        observing = true;
        observer();
        observing = false;
    }
}

// A zero-size new must still return a distinct pointer, so 1 byte is asked for. Null from malloc
// becomes std::bad_alloc, as throwing new requires.
void* allocateOrThrow (size_t size)
{
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment)
{
    // The same rules as allocateOrThrow, with the alignment passed first, as __libc_memalign takes
    // it.
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
}  // namespace

namespace CountingAllocator
{
// A second begin without end restarts the count from zero and replaces the observer.
void begin (Observer onAllocation) noexcept
{
    allocationCount = 0;
    observer = onAllocation;
    counting = true;
}

long count() noexcept
{
    return allocationCount;
}

// The count stays readable through count() after the window closes, until the next begin resets
// it.
long end() noexcept
{
    counting = false;
    observer = nullptr;
    return allocationCount;
}
}  // namespace CountingAllocator

extern "C"
{
    // Each C-side replacement counts one allocation per call. realloc counts on every call,
    // including shrinking ones.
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
    // Releasing memory is not an allocation, so free only forwards.
    void free (void* p)
    {
        __libc_free (p);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        // A null result from __libc_memalign is reported as ENOMEM, the only error code this
        // returns. *out is written in both cases.
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* valloc (size_t size)
    {
        noteAllocation();
        return __libc_valloc (size);
    }
}

// noteAllocation is called from the operator itself rather than from allocateOrThrow. The two
// frames a stack walk skips are then noteAllocation and this operator, whichever form of new was
// used.
void* operator new (size_t size)
{
    noteAllocation();
    return allocateOrThrow (size);
}
void* operator new[] (size_t size)
{
    noteAllocation();
    return allocateOrThrow (size);
}
// The nothrow forms hand back null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
}
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign ((size_t) alignment, size == 0 ? 1 : size);
}
// Every delete form ignores its size and alignment arguments, and __libc_free releases blocks from
// both __libc_malloc and __libc_memalign.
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
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    __libc_free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    __libc_free (p);
}

#pragma once

// Counts the heap allocations one thread makes inside a window. The
// executable that links CountingAllocator.cpp (directly, not through a
// library, which the linker could leave out) has its global allocation
// functions replaced: operator new in all its forms and the C allocator
// (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc).
// A module the executable loads resolves its allocations to them too. Each
// replacement forwards to the C library's own allocator, so memory from
// either side may be freed by the other. Allocations on other threads, and
// outside a window, are neither counted nor slowed beyond a thread-local test.
//
// The real-time tests (vi1_alloc_tests) only count; the render tool's
// AllocationProbe also records each counted allocation's call stack, through
// an observer.
namespace CountingAllocator
{
// Called on the allocating thread for each counted allocation, from inside
// the replaced allocation function, before the memory is handed out. The
// observer's own allocations are neither counted nor observed.
using Observer = void (*)() noexcept;

// The frames of a stack walked inside an observer that belong to the
// counting code, between the observer's frame and the frame of the code that
// asked for the memory: the counting function, and the replaced allocation
// function that called it.
inline constexpr int framesBetweenObserverAndCaller = 2;

// Opens a counting window on the calling thread, from zero. Allocation-free.
void begin (Observer observer = nullptr) noexcept;

// The allocations counted so far in the calling thread's window.
long count() noexcept;

// Closes the calling thread's window; returns what it counted.
long end() noexcept;
}  // namespace CountingAllocator

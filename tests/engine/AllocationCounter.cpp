/*
 * Replaces global new and delete so each allocation bumps a relaxed atomic counter before going to
 * malloc, while releases go to free; allocationCount reads the counter.
 */
#include "engine/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> allocations { 0 };

void* countedAllocate (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    // A zero-size request asks malloc for one byte, since malloc(0) may return null and would
    // wrongly throw.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

std::size_t lyrelle::test::allocationCount() noexcept
{
    return allocations.load (std::memory_order_relaxed);
}

// The nothrow and array forms of the standard library call these.
void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

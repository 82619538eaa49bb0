#pragma once

#include <cstddef>

// Counts every call of the global operator new in this test program, so a test
// can prove that a stretch of real-time code allocates nothing. The hook lives
// in AllocationCounter.cpp; it forwards to malloc/free and is always on.
namespace lyrelle::test
{

std::size_t allocationCount() noexcept;

// Number of allocations made while it was alive.
class AllocationScope
{
public:
    AllocationScope() noexcept : start (allocationCount()) {}
    std::size_t allocations() const noexcept { return allocationCount() - start; }

private:
    std::size_t start;
};

} // namespace lyrelle::test

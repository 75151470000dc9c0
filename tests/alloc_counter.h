#pragma once

#include <cstddef>

// Counts heap allocations and frees made by the calling thread while an
// AllocationCounter is alive. The test binary replaces the global operator
// new/delete and the C allocation functions (see alloc_counter.cpp), so both
// C++ allocations and JUCE's malloc-based buffers are seen.
//
//     AllocationCounter counter;
//     processor.processBlock (buffer, midi);
//     EXPECT_EQ (counter.allocations(), 0u);
//
// Scopes nest; each counts what happened on its own thread since it began.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    // Allocations (new, malloc, calloc, realloc, aligned forms) since construction.
    std::size_t allocations() const noexcept;
    // Frees (delete, free, and the release half of realloc) since construction.
    std::size_t deallocations() const noexcept;

    // False in builds where the allocator must be left to a sanitizer; tests skip then.
    static bool isAvailable() noexcept;

private:
    std::size_t startAllocations, startDeallocations;
};

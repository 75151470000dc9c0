/*
 * Counts, per thread, the heap allocations and frees made while at least one AllocationCounter is
 * alive, by replacing every global operator new and delete form and, with glibc, malloc, calloc,
 * realloc, free and the aligned C functions too. Each entry point calls noteAllocation or
 * noteDeallocation, which raise thread-local totals only while the thread's scope count is above
 * zero, and then passes the request to the underlying allocator. A counter keeps the totals it saw
 * at construction and reports the difference, so nested scopes each see only what came after them.
 * In sanitizer builds none of the replacements is compiled, and isAvailable reports false.
 */
#include "alloc_counter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Sanitizers bring their own allocator; replacing it would blind them, so the
// counter is switched off in those builds and the tests that need it skip.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define CORVELLE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  #define CORVELLE_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef CORVELLE_COUNT_ALLOCATIONS
 // Reached when no sanitizer was detected, including with compilers that lack __has_feature.
 #define CORVELLE_COUNT_ALLOCATIONS 1
#endif

namespace
{
    // Plain constant-initialised thread-locals: touching them never allocates.
    thread_local int activeScopes = 0;
    // These totals only ever grow. Each counter subtracts its own starting snapshot, so several
    // counters on one thread can share them.
    thread_local std::size_t allocationCount = 0;
    thread_local std::size_t deallocationCount = 0;

    inline void noteAllocation() noexcept
    {
        // With no live counter on this thread nothing is counted, so an allocation outside any
        // scope costs only this check.
        if (activeScopes > 0)
            ++allocationCount;
    }

    inline void noteDeallocation() noexcept
    {
        if (activeScopes > 0)
            ++deallocationCount;
    }
}

// The starting totals are read before activeScopes rises. For a nested scope they already include
// what the outer scope has counted, and the later subtraction removes it.
AllocationCounter::AllocationCounter() noexcept
    : startAllocations (allocationCount), startDeallocations (deallocationCount)
{
    ++activeScopes;
}

AllocationCounter::~AllocationCounter()
{
    // When the last scope on a thread ends, counting stops there. The totals keep their values for
    // the next counter.
    --activeScopes;
}

// Example: if the thread had 7 counted allocations when this counter began and has 10 now, this
// returns 3.
std::size_t AllocationCounter::allocations() const noexcept { return allocationCount - startAllocations; }
std::size_t AllocationCounter::deallocations() const noexcept { return deallocationCount - startDeallocations; }

bool AllocationCounter::isAvailable() noexcept { return CORVELLE_COUNT_ALLOCATIONS != 0; }

#if CORVELLE_COUNT_ALLOCATIONS

#if defined(__GLIBC__)
// JUCE's buffers (HeapBlock) allocate with malloc, not operator new, so the C
// allocation functions are interposed as well and forwarded to glibc's own.
extern "C"
{
    // These are glibc's internal entry points, called directly so that the replacements below
    // never call themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // operator new and delete use these raw helpers so that each request is counted once; going
    // through the replaced malloc would count it a second time.
    inline void* rawMalloc (std::size_t n) noexcept { return __libc_malloc (n); }
    inline void* rawAligned (std::size_t alignment, std::size_t n) noexcept { return __libc_memalign (alignment, n); }
    inline void rawFree (void* p) noexcept { __libc_free (p); }
}

extern "C"
{
    void* malloc (std::size_t n) noexcept
    {
        noteAllocation();
        return __libc_malloc (n);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counted as one allocation, plus one free when an existing block is passed; realloc(nullptr,
    // n) counts only the allocation.
    void* realloc (void* p, std::size_t n) noexcept
    {
        noteAllocation();
        if (p != nullptr)
            noteDeallocation();
        return __libc_realloc (p, n);
    }

    // free(nullptr) counts nothing, the same as countedDelete does for a null pointer.
    void free (void* p) noexcept
    {
        if (p != nullptr)
            noteDeallocation();
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t n) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, n);
    }

    // Served by glibc's memalign, the same as memalign itself.
    void* aligned_alloc (std::size_t alignment, std::size_t n) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, n);
    }

    // The alignment is checked first, so an EINVAL rejection is never counted. A failed allocation
    // has already been counted when ENOMEM is returned, and *result is left untouched.
    int posix_memalign (void** result, std::size_t alignment, std::size_t n) noexcept
    {
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        noteAllocation();
        void* p = __libc_memalign (alignment, n);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}
#else
namespace
{
    // Without glibc only the C++ operators are replaced, so allocations that go straight to malloc
    // are not counted here.
    inline void* rawMalloc (std::size_t n) noexcept { return std::malloc (n); }
    inline void* rawAligned (std::size_t alignment, std::size_t n) noexcept
    {
        // std::aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up:
        // n = 100 with alignment 64 gives 128.
        return std::aligned_alloc (alignment, (n + alignment - 1) / alignment * alignment);
    }
    inline void rawFree (void* p) noexcept { std::free (p); }
}
#endif

namespace
{
    // A zero-byte new must still return a usable pointer, so 0 becomes 1. The request is counted
    // before bad_alloc can be thrown.
    void* countedNew (std::size_t n)
    {
        noteAllocation();
        if (void* p = rawMalloc (n == 0 ? 1 : n))
            return p;
        throw std::bad_alloc();
    }

    void* countedNewNoThrow (std::size_t n) noexcept
    {
        noteAllocation();
        return rawMalloc (n == 0 ? 1 : n);
    }

    void* countedAlignedNew (std::size_t n, std::align_val_t alignment)
    {
        noteAllocation();
        if (void* p = rawAligned ((std::size_t) alignment, n == 0 ? 1 : n))
            return p;
        throw std::bad_alloc();
    }

    void* countedAlignedNewNoThrow (std::size_t n, std::align_val_t alignment) noexcept
    {
        noteAllocation();
        return rawAligned ((std::size_t) alignment, n == 0 ? 1 : n);
    }

    // Deleting a null pointer counts nothing but is still passed on.
    void countedDelete (void* p) noexcept
    {
        if (p != nullptr)
            noteDeallocation();
        rawFree (p);
    }
}

// Every form of new and delete goes through the helpers, including sized, aligned and nothrow
// ones, so a sized delete counts the same as an unsized one.
void* operator new (std::size_t n) { return countedNew (n); }
void* operator new[] (std::size_t n) { return countedNew (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return countedNewNoThrow (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return countedNewNoThrow (n); }
void* operator new (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAlignedNewNoThrow (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedAlignedNewNoThrow (n, a); }

void operator delete (void* p) noexcept { countedDelete (p); }
void operator delete[] (void* p) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedDelete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (p); }

#endif

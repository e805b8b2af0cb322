#pragma once
// Heap wrappers the stand-in and the library's paged stores allocate through, so that tests
// can make an allocation fail (fault point "mem.alloc").
#include <cstddef>
#include <cstdint>

namespace host::mem {

// Null on failure. A zero size still gives a distinct pointer.
void* malloc(size_t size) noexcept;
// n zero bytes, null on failure. Fresh pages from the system are zero already and are not
// touched here: they fault in where they are first written, on whichever thread writes them.
void* calloc(size_t size) noexcept;
// Null on failure, and p stays valid then. realloc(nullptr, n) is malloc(n).
void* realloc(void* p, size_t size) noexcept;
void free(void* p) noexcept;

} // namespace host::mem

namespace Tz {

// The host's reserve memory, which it gives back when an allocation fails. The stand-in keeps
// no reserve: cleanup only counts its calls.
class KeepMemoryForReallocator {
public:
    static void cleanup() noexcept;
    static uint64_t cleanupCount() noexcept;
};

} // namespace Tz

#pragma once
// Heap wrappers the stand-in and the library's paged stores allocate through, so that tests
// can make an allocation fail (fault point "mem.alloc").
#include <cstddef>

namespace host::mem {

// Null on failure. A zero size still gives a distinct pointer.
void* malloc(size_t size) noexcept;
// Null on failure, and p stays valid then. realloc(nullptr, n) is malloc(n).
void* realloc(void* p, size_t size) noexcept;
void free(void* p) noexcept;

} // namespace host::mem

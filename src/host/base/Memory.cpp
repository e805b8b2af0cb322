/*
 * Wraps the C heap so that each allocation first asks the fault point, and keeps a separate
 * counter of cleanup calls.
 */
#include "host/base/Memory.h"

#include "host/platform/Faults.h"

#include <atomic>
#include <cstdlib>

namespace host::mem {

void* malloc(size_t size) noexcept
{
    if (faults().hit("mem.alloc"))
        return nullptr;
    // std::malloc(0) may return null, which callers would take for a failure.
    return std::malloc(size ? size : 1);
}

void* calloc(size_t size) noexcept
{
    if (faults().hit("mem.alloc"))
        return nullptr;
    return std::calloc(size ? size : 1, 1);
}

void* realloc(void* p, size_t size) noexcept
{
    if (faults().hit("mem.alloc"))
        return nullptr;
    // Asking for at least one byte keeps a zero size from freeing p.
    return std::realloc(p, size ? size : 1);
}

void free(void* p) noexcept { std::free(p); }

} // namespace host::mem

namespace Tz {

namespace {
std::atomic<uint64_t> cleanups{0};
}

void KeepMemoryForReallocator::cleanup() noexcept { cleanups.fetch_add(1, std::memory_order_relaxed); }
uint64_t KeepMemoryForReallocator::cleanupCount() noexcept { return cleanups.load(std::memory_order_relaxed); }

} // namespace Tz

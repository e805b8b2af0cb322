#include "host/base/Memory.h"

#include "host/platform/Faults.h"

#include <cstdlib>

namespace host::mem {

void* malloc(size_t size) noexcept
{
    if (faults().hit("mem.alloc"))
        return nullptr;
    return std::malloc(size ? size : 1);
}

void* realloc(void* p, size_t size) noexcept
{
    if (faults().hit("mem.alloc"))
        return nullptr;
    return std::realloc(p, size ? size : 1);
}

void free(void* p) noexcept { std::free(p); }

} // namespace host::mem
